#ifndef PARCELO_BASE_ERROR_H_
#define PARCELO_BASE_ERROR_H_

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace parcelo {

// The outcome of an operation: none (success) or one line of text that says
// what failed. Context is added by formatting a new error around the cause:
//   return Error(fmt::format("SMTP error (during data): {}", cause));
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // True when this holds a failure.
  explicit operator bool() const { return message_.has_value(); }

  // The failure's text; empty for none.
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }

  // Drops an error on purpose (log writes whose outcome nobody consults).
  void Ignore() const {}

 private:
  std::optional<std::string> message_;
};

}  // namespace parcelo

template <>
struct fmt::formatter<parcelo::Error> : fmt::formatter<std::string_view> {
  auto format(const parcelo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // PARCELO_BASE_ERROR_H_
