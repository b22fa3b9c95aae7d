/*
 * Encodes text as quoted-printable and writes each finished line to `out_`. Write sorts each byte:
 * line breaks become hard breaks, printable ASCII other than '=' plus space and tab are copied,
 * and other bytes become =XX. `after_cr_` lasts across calls, so a CR LF split between two Writes
 * still gives one break. Close must come last to emit the final line.
 */
#include "smtp/quoted_printable.h"

namespace parcelo::smtp {

Error QuotedPrintableEncoder::Write(std::string_view data) {
  for (char ch : data) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b == '\n' && after_cr_) {  // the LF of a CR LF already written
      after_cr_ = false;
      continue;
    }
    // A CR followed by another CR gives two breaks; only a directly following LF is skipped.
    after_cr_ = b == '\r';
    if (b == '\r' || b == '\n') {
      if (Error e = HardBreak()) return e;
    } else if ((b >= '!' && b <= '~' && b != '=') || b == ' ' || b == '\t') {
      if (Error e = Copy(ch)) return e;
    } else {
      if (Error e = Encode(b)) return e;
    }
  }
  return {};
}

Error QuotedPrintableEncoder::Close() {
  if (Error e = EncodeTrailingBlank()) return e;
  return Flush();
}

Error QuotedPrintableEncoder::Copy(char c) {
  if (line_.size() >= kMaxLine) {
    if (Error e = SoftBreak()) return e;
  }
  line_ += c;
  return {};
}

Error QuotedPrintableEncoder::Encode(unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Breaks above 72 so the three-character escape ends at 75 at most.
  if (line_.size() > kMaxLine - 3) {
    if (Error e = SoftBreak()) return e;
  }
  line_ += '=';
  line_ += kHex[b >> 4];
  line_ += kHex[b & 0x0F];
  return {};
}

Error QuotedPrintableEncoder::EncodeTrailingBlank() {
  if (line_.empty()) return {};
  char last = line_.back();
  if (last != ' ' && last != '\t') return {};
  line_.pop_back();
  return Encode(static_cast<unsigned char>(last));
}

Error QuotedPrintableEncoder::SoftBreak() {
  line_ += "=\r\n";
  return Flush();
}

Error QuotedPrintableEncoder::HardBreak() {
  if (Error e = EncodeTrailingBlank()) return e;
  line_ += "\r\n";
  return Flush();
}

Error QuotedPrintableEncoder::Flush() {
  if (line_.empty()) return {};
  Error e = out_->Write(line_);
  // The line is dropped even when the write fails.
  line_.clear();
  return e;
}

}  // namespace parcelo::smtp
