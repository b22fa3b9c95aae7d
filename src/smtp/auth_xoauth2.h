#ifndef PARCELO_SMTP_AUTH_XOAUTH2_H_
#define PARCELO_SMTP_AUTH_XOAUTH2_H_

#include <string>

#include "smtp/auth_bearer.h"

namespace parcelo::smtp {

// XOAUTH2 (Google's and Microsoft's): the mailbox and a bearer token in the
// initial response. A refusal comes as a challenge holding a JSON report,
// answered with an empty line to get the final reply.
class xoauth2Mechanism final : public bearerMechanism {
 public:
  xoauth2Mechanism(std::string username, std::string token, std::string host)
      : bearerMechanism(std::move(username), std::move(token),
                        std::move(host)) {}

  Error Start(const AuthServerInfo& info, std::string* name,
              AuthResponse* initial) override;
  Error Next(std::string_view challenge, bool more,
             AuthResponse* response) override;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_XOAUTH2_H_
