// The quoted-printable encoder fed any bytes in any pieces: lines of at most
// 76 characters, no bare CR or LF, no blank before a line break, and the
// text decodes to the input with its line breaks as CR LF.

#include <string>

#include "base/writer.h"
#include "fuzz/fuzz_util.h"
#include "smtp/quoted_printable.h"
#include "tests/fakes/string_writer.h"

using namespace parcelo;

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  fuzz::Fail("not an upper-case hex digit after =");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  StringWriter out;
  smtp::QuotedPrintableEncoder qp(&out);
  std::string input;
  for (std::string_view piece : fuzz::Pieces(all)) {
    fuzz::Check(!qp.Write(piece), "write failed");
    input.append(piece);
  }
  fuzz::Check(!qp.Close(), "close failed");
  const std::string& text = out.data();

  std::string decoded;
  size_t line_start = 0;
  auto end_line = [&](size_t cr) {
    fuzz::Check(cr + 1 < text.size() && text[cr + 1] == '\n', "bare CR");
    fuzz::Check(cr - line_start <= 76, "line longer than 76");
    fuzz::Check(
        cr == line_start || (text[cr - 1] != ' ' && text[cr - 1] != '\t'),
        "blank before a line break");
    line_start = cr + 2;
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '=' && i + 1 < text.size() && text[i + 1] == '\r') {
      end_line(i + 1);  // a soft break
      i += 3;
    } else if (c == '=') {
      fuzz::Check(i + 2 < text.size(), "= at the end");
      decoded += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 3;
    } else if (c == '\r') {
      end_line(i);
      decoded += "\r\n";
      i += 2;
    } else {
      fuzz::Check(c != '\n', "bare LF");
      fuzz::Check(c == ' ' || c == '\t' || (c > 0x20 && c < 0x7F),
                  "unencoded byte");
      decoded += c;
      ++i;
    }
  }
  fuzz::Check(text.size() - line_start <= 76, "last line longer than 76");
  fuzz::Check(text.empty() || (text.back() != ' ' && text.back() != '\t'),
              "blank at the end");
  fuzz::Check(decoded == fuzz::CrLfLines(input), "decodes to something else");
  return 0;
}
