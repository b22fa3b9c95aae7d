#ifndef PARCELO_OAUTH_TOKEN_RESPONSE_H_
#define PARCELO_OAUTH_TOKEN_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "oauth/http_client.h"

namespace parcelo::oauth {

// A token endpoint's successful answer (RFC 6749 section 5.1).
struct TokenAnswer {
  std::string access_token;
  int64_t expires_in = 0;     // seconds; 0 when the endpoint named none
  std::string refresh_token;  // a rotated one, when the endpoint sent it
};

// The longest lifetime believed, so that no sum overflows.
inline constexpr int64_t kMaxExpiresIn = 366 * 24 * 3600;

// Reads `response`. A refusal reads "HTTP 400, invalid_grant: <the
// endpoint's description>" with `*error_code` set to the OAuth error
// ("invalid_grant"); other failures leave it empty. No secret the endpoint
// sent is ever in the error.
Error ParseTokenAnswer(const HttpResponse& response, TokenAnswer* answer,
                       std::string* error_code);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_TOKEN_RESPONSE_H_
