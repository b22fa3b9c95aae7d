#include "smtp/auth_multi.h"

#include "base/quote.h"

namespace parcelo::smtp {

// Picks one of several mechanisms by name. Start walks the server's advertised list in order and
// hands off to the first name found in the map, remembering it in selected_. Next forwards each
// call to that choice. Start must come first, since Next cannot forward anything until a mechanism
// is chosen.
Error multiAuth::Start(const AuthServerInfo& info, std::string* name,
                       AuthResponse* initial) {
  name->clear();
  initial->reset();
  for (const std::string& advertised : info.Mechanisms) {
    auto it = mechs_.find(advertised);
    if (it == mechs_.end()) continue;
    if (log_ != nullptr) {
      log_->Debugf("smtp.MultiAuth.Start: Authenticating using mechanism {}",
                   Quote(advertised))
          .Ignore();
    }
    // Recorded before the chosen mechanism's Start runs, so it stays set even when that Start
    // fails.
    selected_ = advertised;
    return it->second->Start(info, name, initial);
  }
  // No advertised name matched: success with an empty name and no initial response, leaving the
  // caller to act on the empty name.
  return {};
}

Error multiAuth::Next(std::string_view challenge, bool more,
                      AuthResponse* response) {
  response->reset();
  // Before any match, selected_ is empty and every call fails as an unexpected challenge.
  auto it = selected_.empty() ? mechs_.end() : mechs_.find(selected_);
  if (it == mechs_.end()) return Error("unexpected server challenge");
  return it->second->Next(challenge, more, response);
}

std::unique_ptr<multiAuth> MultiAuth(
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs,
    log::Logger* logger) {
  return std::make_unique<multiAuth>(std::move(mechs), logger);
}

}  // namespace parcelo::smtp
