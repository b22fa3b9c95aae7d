/*
 * Table tests for the address parser and its two renderings. ParseAddress is checked field by
 * field on inputs it accepts, and by its exact failure message on inputs it refuses.
 * EnvelopeAddress and HeaderAddress are checked on a few inputs each. Every expectation streams
 * the input text, so a failing row names itself.
 */
#include "smtp/address.h"

#include <gtest/gtest.h>

namespace parcelo::smtp {
namespace {

// Leading and trailing blanks are trimmed, and bare angle brackets leave the display name empty. A
// quoted display name comes back without its quotes or backslash escapes. A quoted local part and
// bracketed address literals stay in the mailbox exactly as written.
TEST(ParseAddressTest, TakesMailboxesAndDisplayNames) {
  struct Case {
    std::string text, display_name, mailbox;
  };
  const Case cases[] = {
      {"office@example.com", "", "office@example.com"},
      {"  office@example.com\t", "", "office@example.com"},
      {"Office <office@example.com>", "Office", "office@example.com"},
      {"<office@example.com>", "", "office@example.com"},
      {"\"Smith, Anna\" <anna@example.com>", "Smith, Anna", "anna@example.com"},
      {"\"say \\\"hi\\\"\" <a@example.com>", "say \"hi\"", "a@example.com"},
      {"Jürgen Müller <j@example.com>", "Jürgen Müller", "j@example.com"},
      {"first.last+tag@mail.example.com", "",
       "first.last+tag@mail.example.com"},
      {"\"two words\"@example.com", "", "\"two words\"@example.com"},
      {"a@[127.0.0.1]", "", "a@[127.0.0.1]"},
      {"a@[IPv6:::1]", "", "a@[IPv6:::1]"},
      {"postmaster@localhost", "", "postmaster@localhost"},
      {"josé@bücher.example", "", "josé@bücher.example"},
  };
  for (const Case& c : cases) {
    // A fresh Address for each row, so a field left over from an earlier row cannot make a check
    // pass.
    Address a;
    // An empty Error converts to false, so EXPECT_FALSE here means the text was accepted.
    EXPECT_FALSE(ParseAddress(c.text, &a)) << c.text;
    EXPECT_EQ(a.display_name, c.display_name) << c.text;
    EXPECT_EQ(a.mailbox, c.mailbox) << c.text;
  }
}

// Messages are compared word for word, so rewording a message means updating its row. Several rows
// show which check wins when more than one applies: the text with "\r\nBcc: x" also holds a space
// but reports the line break. Text after a closing ">" reports the same failure as a ">" that is
// missing.
TEST(ParseAddressTest, SaysWhatIsWrong) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {"office at example.com", "it has no \"@\""},
      {"Office office@example.com",
       "it holds a space; write a display name as Name <local@domain>"},
      {"office", "it has no \"@\""},
      {"@example.com", "nothing stands before the \"@\""},
      {"office@", "nothing stands after the \"@\""},
      {"a..b@example.com",
       "the part before the \"@\" may not begin or end with a dot or hold two "
       "in a row"},
      {"a(b)@example.com",
       "\"(\" may not stand before the \"@\" unless that part is in double "
       "quotes"},
      {"a@b@example.com", "it has more than one \"@\""},
      {"a@exa_mple.com", "\"exa_mple.com\" is not a domain name"},
      {"a@example..com", "\"example..com\" is not a domain name"},
      {"a@-example.com", "\"-example.com\" is not a domain name"},
      {"a@[1.2.3]", "\"[1.2.3]\" is no address literal"},
      {"Office <office@example.com",
       "the \"<\" is not closed by a \">\" at the end"},
      {"Office <office@example.com> x",
       "the \"<\" is not closed by a \">\" at the end"},
      {"office@example.com>", "it holds \">\" without \"<\""},
      {"Office <>", "nothing stands between < and >"},
      {"A <b> <c@example.com>",
       "it holds more than one pair of angle brackets"},
      {"A \"B\" <c@example.com>",
       "a display name that holds \", < or > must be in double quotes"},
      {"\"Office <office@example.com>",
       "the double quote of the display name is not closed"},
      {"a@example.com\r\nBcc: x@example.com", "it holds a line break"},
      {"a\x01@example.com", "it holds a control character"},
  };
  for (const Case& c : cases) {
    Address a;
    // Each row expects a failure, so the message is compared directly rather than checking the
    // Error as a bool first.
    EXPECT_EQ(ParseAddress(c.text, &a).message(), c.error) << c.text;
  }
}

// A parsed address loses its display name. Text that does not parse, such as one holding CR LF,
// comes back byte for byte.
TEST(AddressTest, EnvelopeCarriesTheBareMailbox) {
  EXPECT_EQ(EnvelopeAddress("Office <office@example.com>"),
            "office@example.com");
  EXPECT_EQ(EnvelopeAddress("office@example.com"), "office@example.com");
  // Not an address: left for the command's own checks.
  EXPECT_EQ(EnvelopeAddress("a\r\nb"), "a\r\nb");
}

// HeaderAddress keeps the display name as written: the double space in "Office  Team" is not
// collapsed. A name that needed quotes keeps its quotes and backslash escapes. A non-ASCII name
// becomes a base64 encoded word with the utf-8 charset.
TEST(AddressTest, HeaderShowsTheDisplayName) {
  EXPECT_EQ(HeaderAddress("office@example.com"), "office@example.com");
  EXPECT_EQ(HeaderAddress("Office  Team <office@example.com>"),
            "Office  Team <office@example.com>");
  EXPECT_EQ(HeaderAddress("\"Smith, Anna\" <anna@example.com>"),
            "\"Smith, Anna\" <anna@example.com>");
  EXPECT_EQ(HeaderAddress("\"say \\\"hi\\\"\" <a@example.com>"),
            "\"say \\\"hi\\\"\" <a@example.com>");
  EXPECT_EQ(HeaderAddress("Jürgen <j@example.com>"),
            "=?utf-8?B?SsO8cmdlbg==?= <j@example.com>");
}

}  // namespace
}  // namespace parcelo::smtp
