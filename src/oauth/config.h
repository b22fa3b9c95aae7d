#ifndef PARCELO_OAUTH_CONFIG_H_
#define PARCELO_OAUTH_CONFIG_H_

#include <string>

#include "base/error.h"

namespace parcelo::oauth {

// The "smtp.oauth2" section as the configuration holds it.
struct Config {
  std::string Provider;
  std::string Tenant;
  std::string TokenURL;
  std::string Grant;
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientSecretFile;
  std::string ClientCertificateFile;
  std::string ClientKeyFile;
  std::string ServiceAccountFile;
  std::string RefreshTokenFile;
  std::string TokenFile;
  std::string Scope;
  std::string StateFile;
  std::string Proxy;

  // True when no key of the section is set: the run signs in as before.
  bool Empty() const;
};

enum class Grant {
  kClientCredentials,
  kRefreshToken,
  kServiceAccount,
  kTokenFile,
};

const char* GrantName(Grant grant);

// A checked section with the provider's defaults filled in.
struct Settings {
  Grant grant = Grant::kTokenFile;
  std::string token_url;  // empty for a token file
  std::string scope;      // empty: none is sent
  std::string client_id;
  std::string mailbox;  // smtp.username
  std::string client_secret;
  std::string client_secret_file;
  std::string client_certificate_file;
  std::string client_key_file;
  std::string service_account_file;
  std::string refresh_token_file;
  std::string token_file;
  std::string state_file;
  std::string proxy;
};

// Checks `config` for the grant it names and fills `out`. A mistake is one
// sentence that names the key and what to do, such as
// `smtp.oauth2.grant "x" is unknown; set it to ...`.
Error Resolve(const Config& config, const std::string& mailbox, Settings* out);

// The state file's name when the configuration names none.
inline constexpr const char* kDefaultStateFile = "parcelo-oauth2.json";

// Whether `url` may carry secrets: https, or http to this machine
// (127.0.0.0/8, ::1, localhost); the error names the key and the fix.
Error CheckEndpointURL(const std::string& url);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_CONFIG_H_
