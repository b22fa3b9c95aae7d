/*
 * Checks a token against the b64token form: trailing "=" are stripped, and what is left must be
 * non-empty and drawn from the allowed characters.
 */
#include "base/bearer_token.h"

namespace parcelo {

bool IsBearerToken(std::string_view token) {
  // Strips the trailing "=" first. An empty or all-"=" token gives npos and fails. In "a=b" the b
  // is the last character kept, so the "=" in the middle fails.
  size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  for (char c : token.substr(0, end + 1)) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9');
    if (!alnum &&
        std::string_view("-._~+/").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace parcelo
