#include "base/quote.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdint>

namespace parcelo {
namespace {

// Decodes one UTF-8 sequence at the start of `s`. Returns its length, or 0
// when the first byte does not start a valid, shortest-form sequence of a
// scalar value.
size_t DecodeRune(std::string_view s, char32_t* rune) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) {
    return i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    *rune = (char32_t{b0} & 0x1F) << 6 | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                 (byte(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *rune = r;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (char32_t{b0} & 0x07) << 18 |
                 (char32_t{byte(1)} & 0x3F) << 12 |
                 (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *rune = r;
    return 4;
  }
  return 0;
}

// Printable: Unicode letters, marks, numbers, punctuation and symbols, and
// the ASCII space. RE2 carries the Unicode category tables.
bool IsPrintableNonAscii(std::string_view encoded) {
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
