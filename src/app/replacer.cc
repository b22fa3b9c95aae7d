/*
 * Expands placeholders in one left-to-right pass, copying unmatched characters one at a time.
 */
#include "app/replacer.h"

namespace parcelo::app {

std::string Replacer::Replace(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // Pairs are tried in stored order and the first match wins, so order matters only if one
    // placeholder prefixes another.
    for (const auto& [placeholder, value] : pairs_) {
      if (!placeholder.empty() &&
          text.substr(i, placeholder.size()) == placeholder) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace parcelo::app
