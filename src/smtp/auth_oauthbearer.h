#ifndef PARCELO_SMTP_AUTH_OAUTHBEARER_H_
#define PARCELO_SMTP_AUTH_OAUTHBEARER_H_

#include <cstdint>
#include <string>

#include "smtp/auth_bearer.h"

namespace parcelo::smtp {

// OAUTHBEARER (RFC 7628): the mailbox as authorization identity, the server's
// host and port, and a bearer token in the initial response. A refusal comes
// as a challenge holding a JSON report, answered with a lone 0x01 (section
// 3.2.3) to get the final reply.
class oauthbearerMechanism final : public bearerMechanism {
 public:
  oauthbearerMechanism(std::string username, std::string token,
                       std::string host, uint16_t port)
      : bearerMechanism(std::move(username), std::move(token), std::move(host)),
        port_(port) {}

  Error Start(const AuthServerInfo& info, std::string* name,
              AuthResponse* initial) override;
  Error Next(std::string_view challenge, bool more,
             AuthResponse* response) override;

 private:
  uint16_t port_;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_OAUTHBEARER_H_
