#ifndef PARCELO_SMTP_AUTH_LOGIN_H_
#define PARCELO_SMTP_AUTH_LOGIN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "smtp/auth.h"

namespace parcelo::smtp {

// Where a LOGIN exchange stands.
enum class loginState : uint8_t {
  kNew = 0,
  kStarted = 1,       // waiting for the first challenge
  kUsernameSent = 2,  // waiting for the second challenge
  kPasswordSent = 3,
};

// LOGIN: the user name and the password, each in answer to a challenge.
// Same refusals as PLAIN.
class loginAuth final : public AuthMechanism {
 public:
  loginAuth(std::string username, std::string password, std::string host)
      : username_(std::move(username)),
        password_(std::move(password)),
        host_(std::move(host)) {}

  Error Start(const AuthServerInfo& info, std::string* name,
              AuthResponse* initial) override;
  Error Next(std::string_view challenge, bool more,
             AuthResponse* response) override;

  loginState state() const { return state_; }

 private:
  std::string username_, password_, host_;
  loginState state_ = loginState::kNew;
};

std::unique_ptr<loginAuth> LoginAuth(std::string username, std::string password,
                                     std::string host);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_LOGIN_H_
