#ifndef PARCELO_OAUTH_CREDENTIALS_H_
#define PARCELO_OAUTH_CREDENTIALS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "oauth/config.h"
#include "oauth/jwt.h"

namespace parcelo::oauth {

// What the client proves itself with, read once at start-up.
struct Credentials {
  std::string client_secret;
  Pkey key;                // the certificate's or the service account's
  std::string thumbprint;  // "x5t#S256" of the client certificate
  std::string service_account_email;
  std::string service_account_key_id;
};

// The most any secret, key, token or key file may hold.
inline constexpr size_t kMaxSecretFile = 64 * 1024;

// Reads the secret, certificate, key and service account files `settings`
// names for its grant. An error names the key and the file:
// `smtp.oauth2.client_key_file "k.pem": not an RSA key; ...`.
Error LoadCredentials(FileSystem& fs, const Settings& settings,
                      Credentials* out);

// Reads a service account's JSON key (type "service_account", client_email,
// private_key, private_key_id).
Error ParseServiceAccount(std::string_view json, Credentials* out);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_CREDENTIALS_H_
