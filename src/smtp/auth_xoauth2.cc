/*
 * Starts XOAUTH2 with one initial response carrying the user name and bearer token; later
 * challenges go to the inherited Answer with an empty reply.
 */
#include "smtp/auth_xoauth2.h"

namespace parcelo::smtp {

Error xoauth2Mechanism::Start(const AuthServerInfo& info, std::string* name,
                              AuthResponse* initial) {
  // Cleared first, so a failed Check leaves both outputs empty.
  name->clear();
  initial->reset();
  if (Error e = Check(info)) return e;
  *name = "XOAUTH2";
  *initial = "user=" + username_ +
             "\x01"
             "auth=Bearer " +
             token_ + "\x01\x01";
  return {};
}

Error xoauth2Mechanism::Next(std::string_view challenge, bool more,
                             AuthResponse* response) {
  return Answer(challenge, more, "", response);
}

}  // namespace parcelo::smtp
