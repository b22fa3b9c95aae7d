/*
 * Checks ClosestKey against a table: each case names a misspelling, one of two real key lists, and
 * the suggestion expected or none, so the rows mark where the edit limits fall.
 */
#include "app/closest_key.h"

#include <gtest/gtest.h>

namespace parcelo::app {
namespace {

TEST(ClosestKeyTest, SuggestsOnlyAKeyThatIsClose) {
  const std::vector<std::string_view> files = {"source",
                                               "source_regex",
                                               "delete_source_files",
                                               "move_source_files",
                                               "rename_source_files",
                                               "destination",
                                               "rename"};
  const std::vector<std::string_view> mail = {"from", "to", "copy",
                                              "blind_copy"};
  // A worked case: "xx" is two substitutions from "to", but names of three letters or fewer allow
  // one edit, so there is no suggestion. "ot" reaches "to" with one swap and is suggested.
  struct Case {
    std::string_view name;
    // A reference to one of the lists above, which outlive the loop.
    const std::vector<std::string_view>& keys;
    std::string_view want;  // empty: no suggestion
  } cases[] = {
      {"souce_regex", files, "source_regex"},  // a letter missing
      {"delete_source_file", files, "delete_source_files"},
      {"SourceRegex", files, "source_regex"},  // case aside
      {"destinaiton", files, "destination"},   // two letters swapped
      {"destnation_", files, "destination"},   // two edits
      {"dstnation__", files, ""},              // three edits
      {"renam", files, "rename"},
      {"ot", mail, "to"},  // swapped, short
      {"xo", mail, "to"},
      {"xx", mail, ""},  // two edits, short
      {"c", mail, ""},   // all of it differs
      {"bcc", mail, ""},
      {"recipients", mail, ""},
  };
  for (const Case& c : cases) {
    // Streaming the name labels a failing row.
    EXPECT_EQ(ClosestKey(c.name, c.keys), c.want) << c.name;
  }
}

}  // namespace
}  // namespace parcelo::app
