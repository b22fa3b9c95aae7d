/*
 * Builds the OAUTHBEARER initial response after the shared bearer checks pass. Later server
 * replies go through the shared Answer with a lone 0x01 as the abort answer. Only the user name is
 * escaped; host, port and token are placed as they are.
 */
#include "smtp/auth_oauthbearer.h"

#include <fmt/format.h>

namespace parcelo::smtp {
namespace {

// An authorization identity in the GS2 header (RFC 5801 section 4): "," and
// "=" would end or escape it.
std::string Gs2Name(std::string_view name) {
  // Escapes only "," and "=", so "a,b=c" becomes "a=2Cb=3Dc"; every other byte is copied
  // unchanged.
  std::string out;
  for (char c : name) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Error oauthbearerMechanism::Start(const AuthServerInfo& info, std::string* name,
                                  AuthResponse* initial) {
  name->clear();
  initial->reset();
  if (Error e = Check(info)) return e;
  *name = "OAUTHBEARER";
  *initial = fmt::format(
      "n,a={},\x01host={}\x01port={}\x01"
      "auth=Bearer {}\x01\x01",
      Gs2Name(username_), host_, port_, token_);
  return {};
}

Error oauthbearerMechanism::Next(std::string_view challenge, bool more,
                                 AuthResponse* response) {
  return Answer(challenge, more, "\x01", response);
}

}  // namespace parcelo::smtp
