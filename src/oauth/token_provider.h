#ifndef PARCELO_OAUTH_TOKEN_PROVIDER_H_
#define PARCELO_OAUTH_TOKEN_PROVIDER_H_

#include <chrono>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "log/logger.h"
#include "oauth/config.h"
#include "oauth/credentials.h"
#include "oauth/http_client.h"
#include "oauth/state_file.h"

namespace parcelo::oauth {

// A cached access token is used while it has more than this left.
inline constexpr int64_t kMinLifetimeLeft = 10 * 60;

// Hands out access tokens: from the token file, or from the state file
// while they last, or fresh from the token endpoint. A refresh token the
// endpoint rotates is in the state file before the new access token is
// handed out.
class TokenProvider {
 public:
  // `http` and `log` are borrowed, and what `env` points to.
  TokenProvider(Settings settings, Credentials credentials, const Env& env,
                HttpClient* http, log::Logger* log);

  // A token for the mailbox; `*cached` tells whether it came from the
  // state file rather than the endpoint or the token file. The error is one
  // line with the endpoint's words and the fix; it never holds a secret.
  Error Token(std::string* token, bool* cached);

  // The server refused `token`: forget it, so that the next Token()
  // fetches a new one.
  void Refused(const std::string& token);

  // How long to wait for another run that holds the state file.
  void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ = wait; }

 private:
  Error FromTokenFile(std::string* token);
  Error Fetch(State* state);
  Error ChooseRefreshToken(State* state);
  Error BuildForm(const std::string& refresh_token, std::string* form,
                  std::string* assertion);
  Error ClientAssertion(std::string* assertion);
  // Replaces the state file, then removes what killed runs left beside it.
  Error Keep(const State& state);
  // `e`, from the state file or its lock, with what to do about it.
  Error StateFileError(Error e, std::string_view what) const;
  std::string Fix(const std::string& error_code, long status) const;
  // `text` with every secret of this provider blotted out.
  std::string Redact(std::string text, const std::string& assertion,
                     const std::string& refresh_token) const;

  Settings settings_;
  Credentials credentials_;
  Env env_;
  HttpClient* http_;
  log::Logger* log_;
  int64_t run_start_;
  std::string owner_;
  std::chrono::milliseconds lock_wait_{std::chrono::seconds(90)};
};

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_TOKEN_PROVIDER_H_
