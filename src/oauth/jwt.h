#ifndef PARCELO_OAUTH_JWT_H_
#define PARCELO_OAUTH_JWT_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace parcelo::oauth {

// base64url without padding (RFC 7515 section 2).
std::string Base64Url(std::string_view bytes);

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Reads an unencrypted PEM private key; only RSA keys sign RS256.
Error ParsePrivateKey(std::string_view pem, Pkey* key);

// The SHA-256 thumbprint of a PEM certificate, base64url ("x5t#S256"),
// after checking that `key` belongs to it.
Error CertificateThumbprint(std::string_view pem, EVP_PKEY* key,
                            std::string* thumbprint);

// header.claims.signature: both JSON texts base64url-encoded, signed with
// RSASSA-PKCS1-v1_5 and SHA-256 (RS256).
Error SignRs256(std::string_view header_json, std::string_view claims_json,
                EVP_PKEY* key, std::string* jwt);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_JWT_H_
