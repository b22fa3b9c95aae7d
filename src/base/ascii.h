#ifndef PARCELO_BASE_ASCII_H_
#define PARCELO_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace parcelo {

// The ASCII letters A to Z lowered; every other byte as it is.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace parcelo

#endif  // PARCELO_BASE_ASCII_H_
