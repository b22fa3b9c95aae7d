/*
 * Derives and caches the host:port string and the TLS client settings from the public fields;
 * clearCaches empties both.
 */
#include "smtp/config.h"

#include <fmt/format.h>

namespace parcelo::smtp {

const std::string& Config::getHostport() {
  // Host "a.b", Port 25 gives "a.b:25"; while either is unset, nothing is cached.
  if (hostport.empty() && !Host.empty() && Port != 0) {
    hostport = fmt::format("{}:{}", Host, Port);
  }
  return hostport;
}

std::shared_ptr<const net::TlsClientConfig> Config::getTLSClientConfig() {
  if (!tlsClientConfig) tlsClientConfig = genTLSClientConfig();
  return tlsClientConfig;
}

std::shared_ptr<const net::TlsClientConfig> Config::genTLSClientConfig() const {
  return net::TlsClientConfig::New(Host, InsecureSkipVerify, CAFile);
}

}  // namespace parcelo::smtp
