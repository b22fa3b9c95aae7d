// The placeholder replacer on any text, with values that look like
// placeholders themselves: one scan, inserted text never scanned again.

#include <string>

#include "app/replacer.h"
#include "fuzz/fuzz_util.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"{year}", "{month}"}, {"{month}", "{y"}, {"{x}", ""}, {"{", "{year}"}};
  // "{" is a prefix of the others, so it is kept out of the replacer, as
  // the rule forbids; the check below holds it to the other three.
  app::Replacer replacer({pairs[0], pairs[1], pairs[2]});
  std::string got = replacer.Replace(text);

  std::string want;
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    for (int p = 0; p < 3 && !matched; ++p) {
      const auto& [from, to] = pairs[p];
      if (text.compare(i, from.size(), from) == 0) {
        want += to;
        i += from.size();
        matched = true;
      }
    }
    if (!matched) want += text[i++];
  }
  fuzz::Check(got == want, "replaced other than in one scan");
  return 0;
}
