#ifndef PARCELO_SMTP_AUTH_MULTI_H_
#define PARCELO_SMTP_AUTH_MULTI_H_

#include <map>
#include <memory>
#include <string>

#include "log/logger.h"
#include "smtp/auth.h"

namespace parcelo::smtp {

// Chooses, in the server's order, the first advertised mechanism that it
// holds (names compared exactly), then passes every call on to it.
class multiAuth final : public AuthMechanism {
 public:
  multiAuth(std::map<std::string, std::unique_ptr<AuthMechanism>> mechs,
            log::Logger* logger)
      : mechs_(std::move(mechs)), log_(logger) {}

  Error Start(const AuthServerInfo& info, std::string* name,
              AuthResponse* initial) override;
  Error Next(std::string_view challenge, bool more,
             AuthResponse* response) override;

  const std::string& selected() const { return selected_; }

 private:
  std::map<std::string, std::unique_ptr<AuthMechanism>> mechs_;
  std::string selected_;
  log::Logger* log_;
};

std::unique_ptr<multiAuth> MultiAuth(
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs,
    log::Logger* logger);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_AUTH_MULTI_H_
