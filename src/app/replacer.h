#ifndef PARCELO_APP_REPLACER_H_
#define PARCELO_APP_REPLACER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcelo::app {

// Replaces placeholders in one scan from left to right: where a placeholder
// begins, its value is emitted and the scan resumes after it; inserted text
// is never scanned again. No placeholder may be a prefix of another.
class Replacer {
 public:
  explicit Replacer(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  std::string Replace(std::string_view text) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_REPLACER_H_
