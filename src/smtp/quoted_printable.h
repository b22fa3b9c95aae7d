#ifndef PARCELO_SMTP_QUOTED_PRINTABLE_H_
#define PARCELO_SMTP_QUOTED_PRINTABLE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace parcelo::smtp {

// Quoted-printable (RFC 2045 section 6.7) for text: CR, LF and CR LF are
// line breaks and become CR LF; lines hold at most 75 characters before a
// soft break ("=" CR LF); a space or tab that ends a line is encoded. Each
// line goes to `out` the moment it is complete.
class QuotedPrintableEncoder {
 public:
  explicit QuotedPrintableEncoder(Writer* out) : out_(out) {}

  Error Write(std::string_view data);
  // Writes the last line, without a line break.
  Error Close();

 private:
  static constexpr size_t kMaxLine = 75;

  Error Copy(char c);
  Error Encode(unsigned char b);
  Error EncodeTrailingBlank();
  Error SoftBreak();
  Error HardBreak();
  Error Flush();

  Writer* out_;
  std::string line_;
  bool after_cr_ = false;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_QUOTED_PRINTABLE_H_
