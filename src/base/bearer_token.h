#ifndef PARCELO_BASE_BEARER_TOKEN_H_
#define PARCELO_BASE_BEARER_TOKEN_H_

#include <string_view>

namespace parcelo {

// Whether `token` may be sent as a bearer token: RFC 6750's b64token, one
// or more letters, digits and "-._~+/", then any number of "=". The check
// at start-up and the sign-in both use it, so that a token that cannot be
// sent fails before the run connects.
bool IsBearerToken(std::string_view token);

// What IsBearerToken() allows, for error texts.
inline constexpr const char* kBearerTokenCharacters =
    "letters, digits, -._~+/ and a trailing =";

}  // namespace parcelo

#endif  // PARCELO_BASE_BEARER_TOKEN_H_
