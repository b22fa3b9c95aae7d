#ifndef PARCELO_FUZZ_FUZZ_UTIL_H_
#define PARCELO_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::fuzz {

// Reports a broken property and stops the fuzzer there.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Cuts `data` into pieces: the first byte seeds the piece sizes (1 to 64),
// so every way of feeding a writer in parts gets tried.
inline std::vector<std::string_view> Pieces(std::string_view data) {
  std::vector<std::string_view> out;
  if (data.empty()) return out;
  unsigned seed = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  while (!data.empty()) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    if (n > data.size()) n = data.size();
    out.push_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return out;
}

// `text` with every line break (CR LF, a lone CR, a lone LF) as CR LF.
inline std::string CrLfLines(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace parcelo::fuzz

#endif  // PARCELO_FUZZ_FUZZ_UTIL_H_
