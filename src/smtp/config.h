#ifndef PARCELO_SMTP_CONFIG_H_
#define PARCELO_SMTP_CONFIG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "net/tls_config.h"

namespace parcelo::smtp {

// The server settings. The two private fields cache values derived from the
// public ones at their first use; `SetConfig` of the sender empties them.
class Config {
 public:
  std::string Host;
  uint16_t Port = 0;
  bool SSL = false;
  bool TLS = false;
  bool InsecureSkipVerify = false;
  // PEM certificates that the server's chain is verified against, instead
  // of the system's store; empty: the system's store.
  std::string CAFile;
  std::string Username;
  std::string Password;

  // "host:port", cached once both parts are set; empty while either is not.
  const std::string& getHostport();
  // The TLS client settings, built at the first call and then kept.
  std::shared_ptr<const net::TlsClientConfig> getTLSClientConfig();
  // New TLS client settings from the current fields; nothing is cached.
  std::shared_ptr<const net::TlsClientConfig> genTLSClientConfig() const;

  void clearCaches() {
    hostport.clear();
    tlsClientConfig.reset();
  }

 private:
  std::string hostport;
  std::shared_ptr<const net::TlsClientConfig> tlsClientConfig;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_CONFIG_H_
