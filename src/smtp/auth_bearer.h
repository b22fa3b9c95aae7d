#ifndef PARCELO_SMTP_AUTH_BEARER_H_
#define PARCELO_SMTP_AUTH_BEARER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "smtp/auth.h"

namespace parcelo::smtp {

// What the OAuth 2.0 mechanisms share: refusing a token that cannot travel
// in their framing, and keeping the server's failure report.
class bearerMechanism : public AuthMechanism {
 public:
  // The server's failure report (JSON), when it sent one.
  const std::string& failure() const { return failure_; }

 protected:
  bearerMechanism(std::string username, std::string token, std::string host)
      : username_(std::move(username)),
        token_(std::move(token)),
        host_(std::move(host)) {}

  // The refusals of PLAIN, and a user name or token that would break the
  // framing (a token holds only RFC 6750 characters).
  Error Check(const AuthServerInfo& info) const;
  // A challenge is the failure report; `abort` is the answer that asks for
  // the final reply.
  Error Answer(std::string_view challenge, bool more, std::string abort,
               AuthResponse* response);

  std::string username_, token_, host_;

 private:
  std::string failure_;
  bool answered_ = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_BEARER_H_
