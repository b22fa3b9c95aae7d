#ifndef PARCELO_NET_TLS_CONFIG_H_
#define PARCELO_NET_TLS_CONFIG_H_

#include <memory>
#include <string>

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace parcelo::net {

// TLS client settings for one server name: TLS 1.2 at least; for TLS 1.2
// only the four ECDHE AES-GCM suites and the groups P-521, P-384, P-256;
// the chain checked against the system's roots and the certificate against
// the server name (or IP address) unless verification is off; SNI only for
// host names; no session resumption.
class TlsClientConfig {
 public:
  // `ca_file`, when not empty, names PEM certificates that replace the
  // system's roots.
  static std::shared_ptr<const TlsClientConfig> New(
      const std::string& server_name, bool insecure_skip_verify,
      const std::string& ca_file = "");
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  // Null when the settings could not be made; `error()` says why.
  SSL_CTX* ctx() const { return ctx_; }
  const Error& error() const { return error_; }
  const std::string& server_name() const { return server_name_; }
  bool insecure_skip_verify() const { return insecure_skip_verify_; }
  // The name sent as SNI: the server name unless it is an IP address.
  std::string sni() const;

 private:
  TlsClientConfig() = default;

  SSL_CTX* ctx_ = nullptr;
  Error error_;
  std::string server_name_;
  bool insecure_skip_verify_ = false;
};

// Whether `pem` holds at least one certificate that OpenSSL can read; the
// failure says what is wrong.
Error CheckCaCertificates(const std::string& pem);

// Whether `host` is an IPv4 or IPv6 literal, brackets allowed around IPv6.
bool IsIpLiteral(const std::string& host);

}  // namespace parcelo::net

#endif  // PARCELO_NET_TLS_CONFIG_H_
