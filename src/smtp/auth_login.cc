#include "smtp/auth_login.h"

namespace parcelo::smtp {

// Drives LOGIN as a state machine. Start checks the server, moves kNew to kStarted and sends no
// initial response. The first challenge is answered with the user name and the second with the
// password. After that, both challenges and the final reply get no response and no error.
Error loginAuth::Start(const AuthServerInfo& info, std::string* name,
                       AuthResponse* initial) {
  name->clear();
  initial->reset();
  if (Error e = CheckServer(info, host_)) return e;
  // The server check runs first; a second Start on the same object, once the server passes, fails
  // here.
  if (state_ != loginState::kNew) return Error("unexpected state");
  state_ = loginState::kStarted;
  *name = "LOGIN";
  return {};
}

// The challenge texts vary between servers; the state alone decides.
Error loginAuth::Next(std::string_view, bool more, AuthResponse* response) {
  response->reset();
  switch (state_) {
    // With more false in kStarted or kUsernameSent, the state stays as it was and no response is
    // set.
    case loginState::kStarted:
      if (!more) return Error("unexpected lack of server challenge");
      state_ = loginState::kUsernameSent;
      *response = username_;
      return {};
    case loginState::kUsernameSent:
      if (!more) return Error("unexpected lack of server challenge");
      state_ = loginState::kPasswordSent;
      *response = password_;
      return {};
    // A challenge after the password gets no response, which ends the exchange without an error.
    case loginState::kPasswordSent:
      return {};
    default:
      return Error("unexpected state");
  }
}

std::unique_ptr<loginAuth> LoginAuth(std::string username, std::string password,
                                     std::string host) {
  return std::make_unique<loginAuth>(std::move(username), std::move(password),
                                     std::move(host));
}

}  // namespace parcelo::smtp
