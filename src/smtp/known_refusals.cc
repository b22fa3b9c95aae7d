/*
 * Maps a server refusal to a hint for the operator by matching the reply code and the enhanced
 * status code at the start of its text. The first rule that matches wins, and an unmatched reply
 * gives an empty view. The 5.7.60 rule matches with any code, and the 5.7.3 hint depends on
 * whether a token or a password was used.
 */
#include "smtp/known_refusals.h"

namespace parcelo::smtp {

std::string_view KnownFix(int code, std::string_view text, bool bearer) {
  // The enhanced status code (RFC 3463) opens the text.
  std::string_view status = text.substr(0, text.find_first_of(" \n;"));
  if (status == "5.7.60") {
    return "the sender is not the mailbox: the mailbox needs send-as "
           "permission for this sender";
  }
  if (code == 535 && status == "5.7.3") {
    return bearer ? "SMTP AUTH is off for this mailbox, or the app lacks "
                    "SMTP.SendAsApp or its permission on the mailbox"
                  : "the password is wrong, or SMTP AUTH is off for this "
                    "mailbox";
  }
  if (code == 535 && status == "5.7.139") {
    return "security defaults or a conditional access policy block this "
           "sign-in";
  }
  if (code == 550 && status == "5.7.30") {
    return "the server takes no password: sign in with OAuth 2.0 "
           "(smtp.oauth2)";
  }
  // Besides the code and status, this rule also needs STOREDRV somewhere in the text.
  if (code == 430 && status == "4.2.0" &&
      text.find("STOREDRV") != std::string_view::npos) {
    return "the app has no permission on the mailbox: grant it one "
           "(Add-MailboxPermission)";
  }
  return {};
}

}  // namespace parcelo::smtp
