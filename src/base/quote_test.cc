/*
 * A table test that fixes Quote's output for short escapes, control bytes, invisible Unicode
 * characters, printable non-ASCII text, and three kinds of malformed UTF-8.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace parcelo {
namespace {

// In the surrogate and overlong cases DecodeRune rejects the lead byte, and the continuation bytes
// that follow cannot start a sequence, so every byte reads \xhh.
TEST(QuoteTest, EscapesLikeThePercentQVerb) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"report.pdf", R"("report.pdf")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"del\x7f", R"("del\x7f")"},
      {"\xc2\x80", R"("\u0080")"},  // C1 control
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},                            // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                   // zero-width space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},           // language tag
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // printable kept
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},    // not UTF-8
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.want;
  }
}

}  // namespace
}  // namespace parcelo
