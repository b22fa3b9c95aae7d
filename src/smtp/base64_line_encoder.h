#ifndef PARCELO_SMTP_BASE64_LINE_ENCODER_H_
#define PARCELO_SMTP_BASE64_LINE_ENCODER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace parcelo::smtp {

// Base64 in lines of 76 characters (57 input bytes), each followed by CR LF.
// Every complete line goes out with the write that completes it, batched
// into one write to `out`; only the input of an unfinished line is held
// back. `Close` writes the last, shorter line, padded; no input, no text.
class Base64LineEncoder {
 public:
  static constexpr size_t kLineInput = 57;
  static constexpr size_t kLineOutput = 78;  // 76 characters and CR LF

  // The length of the text written for `n` bytes of input.
  static constexpr std::uint64_t TextSize(std::uint64_t n) {
    std::uint64_t rest = n % kLineInput;
    return n / kLineInput * kLineOutput +
           (rest > 0 ? (rest + 2) / 3 * 4 + 2 : 0);
  }

  explicit Base64LineEncoder(Writer* out) : out_(out) {}

  Error Write(std::string_view data);
  Error Close();

 private:
  Writer* out_;
  unsigned char pending_[kLineInput];
  size_t pending_size_ = 0;
  std::string buffer_;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BASE64_LINE_ENCODER_H_
