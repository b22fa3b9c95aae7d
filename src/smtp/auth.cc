/*
 * Holds the shared refusal that the password mechanisms run before any credential is sent: without
 * TLS, only the exact loopback names are allowed, and the server name must equal the configured
 * host.
 */
#include "smtp/auth.h"

namespace parcelo::smtp {

bool isLocalhost(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

Error CheckServer(const AuthServerInfo& info, const std::string& host) {
  if (!info.TLSActive && !isLocalhost(info.ServerName)) {
    return Error("unencrypted connection");
  }
  if (info.ServerName != host) return Error("wrong host name");
  return {};
}

}  // namespace parcelo::smtp
