/*
 * Decodes one UTF-8 sequence. It checks the range of the lead byte and that the continuation bytes
 * are present, and returns 0 for overlong forms, surrogates and values above U+10FFFF.
 */
#include "base/utf8.h"

namespace parcelo {

size_t DecodeRune(std::string_view s, char32_t* rune) {
  // byte(0) is read without a check, so `s` must not be empty.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) {
    return i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 are excluded because they could only encode values below 0x80, so
  // "\xc0\xaf" returns 0.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    *rune = (char32_t{b0} & 0x1F) << 6 | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                 (byte(2) & 0x3F);
    // For example, "\xed\xa0\x80" decodes to 0xD800, a surrogate, and returns 0.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *rune = r;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (char32_t{b0} & 0x07) << 18 |
                 (char32_t{byte(1)} & 0x3F) << 12 |
                 (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
    // Lead byte 0xF4 can still reach past U+10FFFF: F4 90 80 80 gives 0x110000, so the value is
    // checked.
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *rune = r;
    return 4;
  }
  return 0;
}

}  // namespace parcelo
