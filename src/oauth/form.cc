/*
 * Builds a form-encoded request body. EncodeForm joins name=value pairs with '&', and Append
 * percent-encodes every byte except ASCII letters, digits and "-._~".
 */
#include "oauth/form.h"

namespace parcelo::oauth {
namespace {

void Append(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                 c == '~';
    if (plain) {
      out->push_back(ch);
    } else {
      out->push_back('%');
      // High nibble, then low: a space (0x20) becomes "%20".
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string EncodeForm(
    const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // '&' goes only between pairs, so an empty list gives "".
    if (!out.empty()) out.push_back('&');
    Append(name, &out);
    out.push_back('=');
    Append(value, &out);
  }
  return out;
}

}  // namespace parcelo::oauth
