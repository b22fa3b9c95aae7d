#ifndef PARCELO_SMTP_KNOWN_REFUSALS_H_
#define PARCELO_SMTP_KNOWN_REFUSALS_H_

#include <string_view>

namespace parcelo::smtp {

// What an operator does about a refusal that large providers are known to
// give (the reply `code` and its `text`), or empty. `bearer` tells whether
// the sign-in was with an OAuth 2.0 token rather than a password.
std::string_view KnownFix(int code, std::string_view text, bool bearer);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_KNOWN_REFUSALS_H_
