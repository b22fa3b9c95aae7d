#ifndef PARCELO_SMTP_AUTH_H_
#define PARCELO_SMTP_AUTH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace parcelo::smtp {

// What the AUTH exchange tells a mechanism about the connection.
struct AuthServerInfo {
  std::string ServerName;
  bool TLSActive = false;
  std::vector<std::string> Mechanisms;  // advertised with AUTH, in order
};

// Bytes to send, or none (which ends the exchange).
using AuthResponse = std::optional<std::string>;

// An authentication mechanism as the SMTP client drives it.
class AuthMechanism {
 public:
  virtual ~AuthMechanism() = default;
  // Returns the mechanism's name and its initial response.
  virtual Error Start(const AuthServerInfo& info, std::string* name,
                      AuthResponse* initial) = 0;
  // `more` is true for a challenge (334), false once the server accepted
  // (235).
  virtual Error Next(std::string_view challenge, bool more,
                     AuthResponse* response) = 0;
};

// Whether credentials may travel to `name` without TLS: only to this
// machine, by its usual names, compared exactly.
bool isLocalhost(std::string_view name);

// The refusals PLAIN and LOGIN share before they hand out credentials:
// "unencrypted connection" without TLS to a server that is not this
// machine, "wrong host name" when the server is not `host`.
Error CheckServer(const AuthServerInfo& info, const std::string& host);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_H_
