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

  // Gets the token the sender will ask for first, so that a run that can
  // have none fails before it connects.
  Error Prefetch() {
    ready_ = false;
    if (Error e = provider_->Token(&token_, &cached_)) return e;
    ready_ = true;
    return {};
  }

  Error Token(std::string* token, bool* cached) override {
    if (ready_) {
      ready_ = false;
      *token = token_;
      *cached = cached_;
      return {};
    }
    return provider_->Token(token, cached);
  }
  void Refused(const std::string& token) override {
    ready_ = false;
    provider_->Refused(token);
  }

 private:
  bool ready_ = false;
  std::string token_;
  bool cached_ = false;
  std::unique_ptr<oauth::HttpClient> http_;  // the provider's
  std::unique_ptr<oauth::TokenProvider> provider_;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_OAUTH_TOKEN_SOURCE_H_
