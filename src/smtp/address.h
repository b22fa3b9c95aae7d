#ifndef PARCELO_SMTP_ADDRESS_H_
#define PARCELO_SMTP_ADDRESS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace parcelo::smtp {

// A configured address: a mailbox of RFC 5321 (a local part, "@", a domain
// or an address literal), alone or after a display name in angle brackets:
// `office@example.com`, `Office <office@example.com>`,
// `"Smith, Anna" <anna@example.com>`. UTF-8 is taken in the local part and
// the domain as RFC 6531 allows.
struct Address {
  std::string display_name;  // without its quotes; empty when none
  std::string mailbox;
};

// Reads `text`; the failure says what is wrong with it.
Error ParseAddress(std::string_view text, Address* address);

// The bare mailbox of `text`, as MAIL and RCPT carry it; `text` itself when
// it is no address, so that the command's own checks report it.
std::string EnvelopeAddress(const std::string& text);

// `text` as a header field shows it: the display name quoted when it needs
// quotes, or as RFC 2047 encoded words when it is not ASCII, then the
// mailbox in angle brackets; a bare mailbox stays bare.
std::string HeaderAddress(const std::string& text);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_ADDRESS_H_
