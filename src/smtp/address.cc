/*
 * Parses a mail address written as a bare mailbox, as Name <mailbox> or as "Quoted Name"
 * <mailbox>, and checks the mailbox: a dot-atom or quoted local part, then a domain name or a
 * bracketed address literal. ParseAddress first refuses line breaks and control bytes, then finds
 * the display name and angle brackets, and leaves the mailbox to CheckMailbox. EnvelopeAddress and
 * HeaderAddress both call ParseAddress and return the input unchanged when it fails. HeaderAddress
 * writes the display name bare, quoted or as encoded words, depending on its characters.
 */
#include "smtp/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

#include "smtp/header_encoding.h"

namespace parcelo::smtp {
namespace {

// ASCII letters and digits only, with no locale involved.
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// atext of RFC 5322, with the bytes of UTF-8 characters.
bool IsAtext(unsigned char c) {
  return IsAlnum(c) || c >= 0x80 ||
         std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// The quoted string at the start of `s`, without its quotes and with its
// quoted pairs undone; `*end` is where it ends. False when it is not closed.
bool ReadQuoted(std::string_view s, std::string* text, size_t* end) {
  text->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    // A backslash with nothing after it is kept as text, and the loop then ends unclosed.
    if (s[i] == '\\' && i + 1 < s.size()) {
      *text += s[++i];
    } else if (s[i] == '"') {
      *end = i + 1;
      return true;
    } else {
      *text += s[i];
    }
  }
  return false;
}

Error CheckLocalPart(std::string_view local) {
  if (local.empty()) return Error("nothing stands before the \"@\"");
  if (local.front() == '"') return {};  // read whole by the caller
  // Dot-atom rules: "a.b" passes, while ".a", "a." and "a..b" fail.
  if (local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return Error(
        "the part before the \"@\" may not begin or end with a dot or hold "
        "two in a row");
  }
  for (unsigned char c : local) {
    if (c != '.' && !IsAtext(c)) {
      return Error(fmt::format(
          "\"{}\" may not stand before the \"@\" unless that part is in "
          "double quotes",
          static_cast<char>(c)));
    }
  }
  return {};
}

bool IsAddressLiteral(std::string_view inner) {
  std::string s(inner);
  unsigned char buf[16];
  // A dotted IPv4 address needs no tag; an IPv6 address needs the "IPv6:" prefix, which is skipped
  // before parsing.
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) return true;
  if (s.rfind("IPv6:", 0) == 0) {
    return inet_pton(AF_INET6, s.c_str() + 5, buf) == 1;
  }
  // A general address literal: a tag of letters, digits and hyphens, a
  // colon, and printable text without brackets or backslashes.
  size_t colon = s.find(':');
  // The tag may not be empty, the colon must be present, and text must follow it.
  if (colon == 0 || colon == std::string::npos || colon + 1 == s.size()) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (i < colon ? !(IsAlnum(c) || c == '-')
                  : (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\')) {
      return false;
    }
  }
  return true;
}

bool IsDomainName(std::string_view domain) {
  size_t start = 0;
  for (;;) {
    size_t dot = domain.find('.', start);
    // Each label runs up to the next dot; an empty label (from a leading, trailing or doubled dot)
    // or one with a hyphen at either end fails.
    std::string_view label = domain.substr(start, dot == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (unsigned char c : label) {
      // Bytes from 0x80 up pass, so UTF-8 domain names are allowed.
      if (!IsAlnum(c) && c != '-' && c < 0x80) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Error CheckMailbox(std::string_view mailbox) {
  size_t at;
  if (!mailbox.empty() && mailbox.front() == '"') {
    std::string text;
    size_t end = 0;
    if (!ReadQuoted(mailbox, &text, &end)) {
      return Error("the double quote before the \"@\" is not closed");
    }
    // Only the text between the quotes is checked; end - 2 drops both quote marks.
    for (unsigned char c : mailbox.substr(1, end - 2)) {
      if (c < 0x20 || c == 0x7F) {
        return Error("it holds a control character");
      }
    }
    if (end == mailbox.size() || mailbox[end] != '@') {
      return Error("the quoted part must be followed by \"@\" and a domain");
    }
    at = end;
  } else {
    at = mailbox.find('@');
    if (at == std::string_view::npos) return Error("it has no \"@\"");
    if (Error e = CheckLocalPart(mailbox.substr(0, at))) return e;
  }
  std::string_view domain = mailbox.substr(at + 1);
  if (domain.empty()) return Error("nothing stands after the \"@\"");
  // An address literal returns here, before the check for a second "@".
  if (domain.front() == '[') {
    if (domain.back() != ']' ||
        !IsAddressLiteral(domain.substr(1, domain.size() - 2))) {
      return Error(fmt::format("\"{}\" is no address literal", domain));
    }
    return {};
  }
  // The local part ends at the first "@", so any later "@" lands in the domain.
  if (domain.find('@') != std::string_view::npos) {
    return Error("it has more than one \"@\"");
  }
  if (!IsDomainName(domain)) {
    return Error(fmt::format("\"{}\" is not a domain name", domain));
  }
  return {};
}

}  // namespace

Error ParseAddress(std::string_view text, Address* address) {
  *address = Address();
  // Checked on the untrimmed text; a tab is let through here and trimmed or refused later.
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n') return Error("it holds a line break");
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return Error("it holds a control character");
    }
  }
  text = Trim(text);
  if (text.empty()) return Error("it is empty");
  size_t open = std::string_view::npos;
  // This branch needs both a leading quote and a trailing ">"; a leading quote without ">" is read
  // as a quoted local part.
  if (text.front() == '"' && text.back() == '>') {
    size_t end = 0;
    if (!ReadQuoted(text, &address->display_name, &end)) {
      return Error("the double quote of the display name is not closed");
    }
    std::string_view rest = Trim(text.substr(end));
    if (rest.empty() || rest.front() != '<') {
      return Error("the display name must be followed by <address>");
    }
    // The index of "<" in text, counted back from the rest's length.
    open = text.size() - rest.size();
  } else if (text.find('<') != std::string_view::npos) {
    open = text.find('<');
    std::string_view name = Trim(text.substr(0, open));
    // An unquoted name may not hold these, since they would be read as quotes or brackets.
    if (name.find_first_of("\"<>") != std::string_view::npos) {
      return Error(
          "a display name that holds \", < or > must be in double quotes");
    }
    address->display_name = std::string(name);
  } else if (text.find('>') != std::string_view::npos) {
    return Error("it holds \">\" without \"<\"");
  }
  std::string_view mailbox = text;
  if (open != std::string_view::npos) {
    if (text.back() != '>') {
      return Error("the \"<\" is not closed by a \">\" at the end");
    }
    // The text between "<" and the final ">", with both brackets dropped.
    mailbox = text.substr(open + 1, text.size() - open - 2);
    if (mailbox.find_first_of("<>") != std::string_view::npos) {
      return Error("it holds more than one pair of angle brackets");
    }
    if (mailbox.empty()) return Error("nothing stands between < and >");
  } else if (text.find_first_of(" \t") != std::string_view::npos &&
             text.front() != '"') {
    // "office at example.com", or a name without brackets.
    if (text.find('@') == std::string_view::npos) {
      return Error("it has no \"@\"");
    }
    return Error(
        "it holds a space; write a display name as Name <local@domain>");
  }
  if (Error e = CheckMailbox(mailbox)) return e;
  address->mailbox = std::string(mailbox);
  return {};
}

std::string EnvelopeAddress(const std::string& text) {
  Address a;
  // A failed parse returns the text unchanged.
  if (ParseAddress(text, &a)) return text;
  return a.mailbox;
}

std::string HeaderAddress(const std::string& text) {
  Address a;
  if (ParseAddress(text, &a)) return text;
  if (a.display_name.empty()) return a.mailbox;
  if (HasNonAscii(a.display_name)) {
    // A non-ASCII name is written as encoded words with widths taken from kHeaderLineLength.
    return fmt::format("{} <{}>",
                       EncodedWords(a.display_name, kHeaderLineLength - 10,
                                    kHeaderLineLength - 1),
                       a.mailbox);
  }
  bool plain = true;
  for (unsigned char c : a.display_name) {
    // A name of atext and spaces stays bare; any other byte, such as the dot in "A. B", makes it
    // quoted.
    if (c != ' ' && !IsAtext(c)) plain = false;
  }
  if (plain) return fmt::format("{} <{}>", a.display_name, a.mailbox);
  std::string quoted = "\"";
  for (char c : a.display_name) {
    // Inside the quotes, quote marks and backslashes get a backslash: A "B" becomes "A \"B\"".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("{}\" <{}>", quoted, a.mailbox);
}

}  // namespace parcelo::smtp
