/*
 * Holds the checks and reply handling shared by the bearer mechanisms. Check runs inside Start
 * before any token is formatted. Answer serves every later Next call, storing the first challenge
 * as the failure report.
 */
#include "smtp/auth_bearer.h"

#include "base/bearer_token.h"

namespace parcelo::smtp {

Error bearerMechanism::Check(const AuthServerInfo& info) const {
  if (Error e = CheckServer(info, host_)) return e;
  for (char c : username_) {
    // Bytes below 0x20 and DEL are refused; bytes of 0x80 and above pass, so a UTF-8 user name is
    // kept.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("the user name holds a control character");
    }
  }
  if (!IsBearerToken(token_)) {
    return Error("the access token holds characters a bearer token cannot");
  }
  return {};
}

Error bearerMechanism::Answer(std::string_view challenge, bool more,
                              std::string abort, AuthResponse* response) {
  // Cleared first, so the final reply and both failures leave no response behind.
  response->reset();
  if (!more) return {};
  // The server asks once, with its report; a second challenge is not one.
  if (answered_) return Error("unexpected server challenge");
  answered_ = true;
  failure_ = std::string(challenge);
  *response = std::move(abort);
  return {};
}

}  // namespace parcelo::smtp
