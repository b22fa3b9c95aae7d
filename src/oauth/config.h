#ifndef PARCELO_OAUTH_CONFIG_H_
#define PARCELO_OAUTH_CONFIG_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the value of a key of the section is.
enum class KeyKind {
  kSetting,     // a name, an address, a choice
  kSecret,      // a secret itself, in the configuration file
  kSecretFile,  // a file that holds a secret: never mailed, kept private
  kFile,        // a file of ours that holds no secret: never mailed
  kStateFile,   // the state file: never mailed, nor its lock
};

struct Key {
  std::string_view name;  // as in the configuration file
  std::string Config::*field;
  KeyKind kind;
  std::string_view what;  // for a file: what it is, in log lines
};

// Every key of "smtp.oauth2", once: the configuration's schema, the empty
// check, the files a run must never mail and the files whose secrets
// others must not read all come from it.
inline constexpr Key kKeys[] = {
    {"provider", &Config::Provider, KeyKind::kSetting, ""},
    {"tenant", &Config::Tenant, KeyKind::kSetting, ""},
    {"token_url", &Config::TokenURL, KeyKind::kSetting, ""},
    {"grant", &Config::Grant, KeyKind::kSetting, ""},
    {"client_id", &Config::ClientID, KeyKind::kSetting, ""},
    {"client_secret", &Config::ClientSecret, KeyKind::kSecret, ""},
    {"client_secret_file", &Config::ClientSecretFile, KeyKind::kSecretFile,
     "client secret file"},
    {"client_certificate_file", &Config::ClientCertificateFile, KeyKind::kFile,
     "client certificate file"},
    {"client_key_file", &Config::ClientKeyFile, KeyKind::kSecretFile,
     "client key file"},
    {"service_account_file", &Config::ServiceAccountFile, KeyKind::kSecretFile,
     "service account key file"},
    {"refresh_token_file", &Config::RefreshTokenFile, KeyKind::kSecretFile,
     "refresh token file"},
    {"token_file", &Config::TokenFile, KeyKind::kSecretFile,
     "access token file"},
    {"scope", &Config::Scope, KeyKind::kSetting, ""},
    {"state_file", &Config::StateFile, KeyKind::kStateFile, "OAuth state file"},
    {"proxy", &Config::Proxy, KeyKind::kSetting, ""},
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
// `smtp.oauth2.grant "x" is unknown; set it to ...`. `state_directory` is
// the service's state folder ($STATE_DIRECTORY, the first of a
// colon-separated list), where the state file goes unless the
// configuration names one; empty: the working folder.
Error Resolve(const Config& config, const std::string& mailbox, Settings* out,
              std::string_view state_directory = {});

// The state file's name when the configuration names none.
inline constexpr const char* kDefaultStateFile = "parcelo-oauth2.json";

// The files of `settings` that a run must never mail, with what each is:
// every file a key names, and the state file and its lock, which may not
// exist yet.
std::vector<std::pair<std::string, std::string>> OwnFiles(
    const Config& config, const Settings& settings);

// Whether `url` may carry secrets: https, or http to this machine
// (127.0.0.0/8, ::1, localhost); the error names the key and the fix.
Error CheckEndpointURL(const std::string& url);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_CONFIG_H_
