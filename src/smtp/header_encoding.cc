#include "smtp/header_encoding.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "smtp/base64.h"

namespace parcelo::smtp {
namespace {

constexpr size_t kMaxEncodedWord = 75;
constexpr std::string_view kWordStart = "=?utf-8?B?";
constexpr std::string_view kWordEnd = "?=";

// The length of the character at the start of `s`: a whole UTF-8
// sequence, or one byte that does not start one.
size_t UnitLength(std::string_view s) {
  char32_t rune = 0;
  size_t n = DecodeRune(s, &rune);
  return n == 0 ? 1 : n;
}

// RFC 2231 attribute-char: what may stand in a value without a % escape.
bool IsAttributeChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$&+-.^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

std::string PercentEncode(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (IsAttributeChar(c)) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

bool HasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
}

bool NeedsExtendedValue(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x7F || c < 0x20 || c == '"' || c == '\\';
  });
}

std::string EncodedWords(std::string_view text, size_t first_room,
                         size_t room) {
  std::string out;
  size_t width = first_room;
  do {
    size_t overhead = kWordStart.size() + kWordEnd.size();
    // Whole base64 groups of 3 bytes; a character takes at most 4, so a
    // room of at least 24 columns always makes progress.
    size_t capacity = (std::min(width, kMaxEncodedWord) - overhead) / 4 * 3;
    size_t take = 0;
    while (take < text.size()) {
      size_t n = UnitLength(text.substr(take));
      if (take + n > capacity) break;
      take += n;
    }
    if (!out.empty()) out += "\r\n ";
    out += kWordStart;
    out += Base64Encode(text.substr(0, take));
    out += kWordEnd;
    text.remove_prefix(take);
    width = room;
  } while (!text.empty());
  return out;
}

std::string ExtendedParameter(std::string_view attribute,
                              std::string_view value, size_t used) {
  std::string single =
      fmt::format("; {}*=utf-8''{}", attribute, PercentEncode(value));
  if (used + single.size() <= kHeaderLineLength) return single;

  std::string out = ";";
  for (size_t section = 0; !value.empty(); ++section) {
    std::string line = fmt::format("\r\n {}*{}*={}", attribute, section,
                                   section == 0 ? "utf-8''" : "");
    // The line's own CR LF is not counted; a ";" may follow it.
    size_t room = kHeaderLineLength + 2 - line.size() - 1;
    size_t take = 0;
    size_t encoded = 0;
    while (take < value.size()) {
      size_t n = UnitLength(value.substr(take));
      size_t width = PercentEncode(value.substr(take, n)).size();
      if (encoded + width > room) break;
      take += n;
      encoded += width;
    }
    line += PercentEncode(value.substr(0, take));
    value.remove_prefix(take);
    if (!value.empty()) line += ';';
    out += line;
  }
  return out;
}

}  // namespace parcelo::smtp
