/*
 * Quote walks its input one UTF-8 sequence at a time with DecodeRune. Invalid bytes become \xhh
 * one at a time, and a switch handles the named escapes. Each remaining code point is kept when it
 * is ASCII or matches a printable Unicode category in a RE2 class; otherwise it is escaped by its
 * size.
 */
#include "base/quote.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdint>

#include "base/utf8.h"

namespace parcelo {
namespace {

// Printable: Unicode letters, marks, numbers, punctuation and symbols, and
// the ASCII space. RE2 carries the Unicode category tables.
bool IsPrintableNonAscii(std::string_view encoded) {
  // Compiled once on first use and never freed, so every later call shares the same object.
  static const RE2* const printable = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(R"([\p{L}\p{M}\p{N}\p{P}\p{S}])", options);
  }();
  return RE2::FullMatch(encoded, *printable);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    char32_t r = 0;
    size_t n = DecodeRune(s, &r);
    // An invalid byte is escaped alone, and decoding restarts at the next byte, so "\xff\xc3"
    // reads \xff\xc3.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    std::string_view encoded = s.substr(0, n);
    s.remove_prefix(n);
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    // Control codes and DEL that have no short escape become two hex digits, for example 0x01
    // becomes \x01.
    if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x80 || IsPrintableNonAscii(encoded)) {
      out.append(encoded);
    } else if (r <= 0xFFFF) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace parcelo
