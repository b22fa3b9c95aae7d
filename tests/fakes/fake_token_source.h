#ifndef PARCELO_TESTS_FAKES_FAKE_TOKEN_SOURCE_H_
#define PARCELO_TESTS_FAKES_FAKE_TOKEN_SOURCE_H_

#include <deque>
#include <string>
#include <vector>

#include "smtp/token_source.h"

namespace parcelo::testing {

// Hands out the tokens it was given, in order; the first is "cached" when
// `first_cached`. Records every refusal. An empty list fails with `fail`.
class FakeTokenSource : public smtp::TokenSource {
 public:
  explicit FakeTokenSource(std::vector<std::string> tokens,
                           bool first_cached = false)
      : tokens_(tokens.begin(), tokens.end()), cached_(first_cached) {}

  Error Token(std::string* token, bool* cached) override {
    ++calls;
    token->clear();
    *cached = false;
    if (tokens_.empty()) return Error(fail);
    *token = tokens_.front();
    *cached = cached_;
    return {};
  }
  void Refused(const std::string& token) override {
    refused.push_back(token);
    if (!tokens_.empty() && tokens_.front() == token) tokens_.pop_front();
    cached_ = false;
  }

  std::string fail = "no token";
  int calls = 0;
  std::vector<std::string> refused;

 private:
  std::deque<std::string> tokens_;
  bool cached_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FAKE_TOKEN_SOURCE_H_
