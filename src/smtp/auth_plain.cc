/*
 * PLAIN puts everything in the initial response after the shared server check. Next therefore
 * accepts only the final reply and treats any challenge as an error.
 */
#include "smtp/auth_plain.h"

namespace parcelo::smtp {

Error plainMechanism::Start(const AuthServerInfo& info, std::string* name,
                            AuthResponse* initial) {
  name->clear();
  initial->reset();
  if (Error e = CheckServer(info, host_)) return e;
  *name = "PLAIN";
  // The three fields are joined by NUL bytes with no escaping. An empty identity still leaves the
  // leading NUL, so all-empty fields give exactly two NULs.
  std::string resp = identity_;
  resp += '\0';
  resp += username_;
  resp += '\0';
  resp += password_;
  *initial = std::move(resp);
  return {};
}

Error plainMechanism::Next(std::string_view, bool more,
                           AuthResponse* response) {
  response->reset();
  if (more) return Error("unexpected server challenge");
  return {};
}

}  // namespace parcelo::smtp
