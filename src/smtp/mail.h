#ifndef PARCELO_SMTP_MAIL_H_
#define PARCELO_SMTP_MAIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace parcelo::smtp {

// The mail to send: envelope addresses and header values exactly as
// configured, the body text, and how large one message may be.
struct Mail {
  std::string From;
  std::vector<std::string> To;
  std::vector<std::string> Copy;
  std::vector<std::string> BlindCopy;
  std::string Subject;
  std::string Body;
  bool BodyIsHTML = false;
  // The largest message to send, in bytes as sent; 0 leaves the limit to
  // the server.
  std::uint64_t MaxSize = 0;
  // Files that do not fit in one message go out in several, one after
  // another in the same session.
  bool Split = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_MAIL_H_
