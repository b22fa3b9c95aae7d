#ifndef PARCELO_SMTP_MAIL_H_
#define PARCELO_SMTP_MAIL_H_

#include <string>
#include <vector>

namespace parcelo::smtp {

// The mail to send: envelope addresses and header values exactly as
// configured, and the body text.
struct Mail {
  std::string From;
  std::vector<std::string> To;
  std::vector<std::string> Copy;
  std::vector<std::string> BlindCopy;
  std::string Subject;
  std::string Body;
  bool BodyIsHTML = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_MAIL_H_
