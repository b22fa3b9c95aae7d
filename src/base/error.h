#ifndef PARCELO_BASE_ERROR_H_
#define PARCELO_BASE_ERROR_H_

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace parcelo {

// What kind of failure an error is, for the few callers that act on it;
// everyone else only prints the text.
enum class ErrorCode {
  kOther,
  kEndOfStream,  // the peer closed the stream
  kCrossDevice,  // a rename between two file systems
  kBusy,         // a lock held by someone else
  kUnsupported,  // the file system cannot do it
  kInterrupted,  // the operator asked the run to stop
  kClosed,       // the connection was closed before
  kExists,       // something already stands at the path
  kNotFound,     // nothing stands at the path
  kTimedOut,     // a wait ran out of time
  kNotTls,       // a TLS handshake met a peer that does not speak TLS
  kRefused,      // the server's final word was no
};

// The outcome of an operation: none (success) or one line of text that says
// what failed. Context is added by formatting a new error around the cause:
//   return Error(fmt::format("SMTP error (during data): {}", cause));
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kOther)
      : message_(std::move(message)), code_(code) {}

  // True when this holds a failure.
  explicit operator bool() const { return message_.has_value(); }

  // The failure's text; empty for none.
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }

  // kOther for none, and for failures nobody branches on.
  ErrorCode code() const { return code_; }
  bool Is(ErrorCode code) const {
    return message_.has_value() && code_ == code;
  }

  // The same kind of failure with a new text around it.
  Error Wrap(std::string message) const {
    return Error(std::move(message), code_);
  }

  // Drops an error on purpose (log writes whose outcome nobody consults).
  void Ignore() const {}

 private:
  std::optional<std::string> message_;
  ErrorCode code_ = ErrorCode::kOther;
};

}  // namespace parcelo

template <>
struct fmt::formatter<parcelo::Error> : fmt::formatter<std::string_view> {
  auto format(const parcelo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // PARCELO_BASE_ERROR_H_
