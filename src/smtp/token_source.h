#ifndef PARCELO_SMTP_TOKEN_SOURCE_H_
#define PARCELO_SMTP_TOKEN_SOURCE_H_

#include <string>

#include "base/error.h"

namespace parcelo::smtp {

// Where the sender gets an OAuth 2.0 bearer token for the mailbox.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A current access token; *cached is true when it came from a cache and
  // the server may still refuse it as expired or revoked.
  virtual Error Token(std::string* token, bool* cached) = 0;
  // The server refused `token`: forget it so that the next Token() fetches
  // anew.
  virtual void Refused(const std::string& token) = 0;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_TOKEN_SOURCE_H_
