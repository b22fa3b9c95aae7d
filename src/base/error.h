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
// what failed, with a code for the callers that act on the kind of failure.
//
// The rule, everywhere:
//  - A new failure is made with its text (and a code when a caller acts on
//    it): return Error(fmt::format("open {}: {}", path, strerror(errno)));
//  - Context is added with Context(), which keeps the code, so that a
//    failure several layers down is still known for what it is:
//      return e.Context("SMTP error (during data)");
//    gives "SMTP error (during data): <the cause>".
//  - Callers branch on the code (Is), never on the text.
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

  // The same failure, its text preceded by `what` and ": ".
  Error Context(std::string_view what) const {
    return Error(fmt::format("{}: {}", what, message()), code_);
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
