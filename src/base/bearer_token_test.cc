/*
 * Each case pairs a token with whether it may be sent. The cases cover trailing "=", "=" in the
 * middle, separators, controls, non-ASCII bytes and an embedded NUL.
 */
#include "base/bearer_token.h"

#include <gtest/gtest.h>

namespace parcelo {
namespace {

TEST(BearerTokenTest, B64Token) {
  struct {
    std::string_view token;
    bool ok;
  } cases[] = {
      {"abc", true},
      {"Az09-._~+/", true},
      {"dGVzdA==", true},
      {"a=", true},
      {"", false},
      {"=", false},
      {"==", false},
      {"a=b", false},
      {"ab:cd", false},
      {"a b", false},
      {"a\tb", false},
      {"ab\r\n", false},
      {"a,b", false},
      {"a\"b", false},
      {"a\x01"
       "b",
       false},
      {"\xc3\xa9t\xc3\xa9", false},
      {std::string_view("a\0b", 3), false},
  };
  // Printing the token shows which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(IsBearerToken(c.token), c.ok) << c.token;
  }
}

}  // namespace
}  // namespace parcelo
