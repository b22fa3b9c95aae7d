// %q quoting of any bytes: one line of printable text between double
// quotes that reads back to the input.

#include <string>

#include "base/quote.h"
#include "fuzz/fuzz_util.h"

using namespace parcelo;

namespace {

// Accumulates the digits in base 16, so "1f" gives 1 * 16 + 15 = 31; upper-case or other digits
// abort the run.
unsigned HexValue(std::string_view digits) {
  unsigned v = 0;
  for (char c : digits) {
    v *= 16;
    if (c >= '0' && c <= '9') {
      v += c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v += c - 'a' + 10;
    } else {
      fuzz::Fail("escape with a digit that is not lower-case hex");
    }
  }
  return v;
}

// Picks the byte count by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else
// four. For example, 0xE9 gives C3 A9.
void AppendUtf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | cp >> 18);
    *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Unquote(std::string_view q) {
  fuzz::Check(q.size() >= 2 && q.front() == '"' && q.back() == '"',
              "not in double quotes");
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    fuzz::Check(c >= 0x20 && c != 0x7F, "control byte in the quoted text");
    fuzz::Check(c != '"', "unescaped double quote");
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    fuzz::Check(i + 1 < q.size(), "lone backslash at the end");
    char e = q[++i];
    // Holds pairs of an escape letter and the byte it stands for; the loop below steps by two
    // through them.
    const char* simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
    bool found = false;
    for (const char* p = simple; *p; p += 2) {
      if (p[0] == e) {
        out += p[1];
        found = true;
      }
    }
    if (found) continue;
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    fuzz::Check(digits > 0 && i + digits < q.size(), "unknown escape");
    unsigned v = HexValue(q.substr(i + 1, digits));
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      AppendUtf8(v, &out);
    }
    // Skips the digits; the loop's ++i then moves past the last one.
    i += digits;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Every input, empty included, must come back unchanged from Unquote.
  std::string quoted = Quote(input);
  fuzz::Check(Unquote(quoted) == input, "does not read back");
  return 0;
}
