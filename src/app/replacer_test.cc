/*
 * Checks Replacer against a table: adjacent placeholders, an inserted value left unscanned,
 * near-miss names and stray braces kept as text, and empty input.
 */
#include "app/replacer.h"

#include <gtest/gtest.h>

namespace parcelo::app {
namespace {

TEST(ReplacerTest, OneScanNoRescanning) {
  Replacer r({{"{year}", "2024"}, {"{month}", "03"}, {"{a}", "{month}"}});
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{year}{month}", "202403"},
      {"{a}", "{month}"},  // inserted text is not scanned again
      {"{Year}{yea{year}}", "{Year}{yea2024}"},
      {"{{year}", "{2024"},
      {"plain", "plain"},
      {"", ""},
  };
  // The input is streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(r.Replace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace parcelo::app
