#ifndef PARCELO_SMTP_AUTH_PLAIN_H_
#define PARCELO_SMTP_AUTH_PLAIN_H_

#include <string>

#include "smtp/auth.h"

namespace parcelo::smtp {

// PLAIN (RFC 4616): identity, user name and password in the initial
// response. Refuses a connection without TLS to anything but this machine,
// and a server whose name is not `host`.
class plainMechanism final : public AuthMechanism {
 public:
  plainMechanism(std::string identity, std::string username,
                 std::string password, std::string host)
      : identity_(std::move(identity)),
        username_(std::move(username)),
        password_(std::move(password)),
        host_(std::move(host)) {}

  Error Start(const AuthServerInfo& info, std::string* name,
              AuthResponse* initial) override;
  Error Next(std::string_view challenge, bool more,
             AuthResponse* response) override;

 private:
  std::string identity_, username_, password_, host_;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_PLAIN_H_
