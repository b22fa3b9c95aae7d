#ifndef PARCELO_APP_OAUTH_TOKEN_SOURCE_H_
#define PARCELO_APP_OAUTH_TOKEN_SOURCE_H_

#include <memory>
#include <string>

#include "oauth/http_client.h"
#include "oauth/token_provider.h"
#include "smtp/token_source.h"

namespace parcelo::app {

// Hands the sender the tokens of the OAuth module, which knows nothing of
// SMTP.
class OAuthTokenSource final : public smtp::TokenSource {
 public:
  OAuthTokenSource(std::unique_ptr<oauth::HttpClient> http,
                   std::unique_ptr<oauth::TokenProvider> provider)
      : http_(std::move(http)), provider_(std::move(provider)) {}

  Error Token(std::string* token, bool* cached) override {
    return provider_->Token(token, cached);
  }
  void Refused(const std::string& token) override { provider_->Refused(token); }

 private:
  std::unique_ptr<oauth::HttpClient> http_;  // the provider's
  std::unique_ptr<oauth::TokenProvider> provider_;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_OAUTH_TOKEN_SOURCE_H_
