/*
 * Table tests that check JoinPath's cleaned joins and SplitExtension's split at the last dot
 * against expected strings.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace parcelo {
namespace {

// The cases cover a trailing slash, doubled slashes, "." and ".." elements, ".." at the root and
// above a relative start, and an empty part on either side.
TEST(PathsTest, JoinCleansLexically) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"out", "a.pdf", "out/a.pdf"},
      {"out/", "a.pdf", "out/a.pdf"},
      {"./out//x/", "a", "out/x/a"},
      {"out/x/..", "a", "out/a"},
      {"/", "a", "/a"},
      {"/..", "a", "/a"},
      {"..", "a", "../a"},
      {"out", "", "out"},
      {"", "a", "a"},
      {"", "", ""},
      {"out", "2024/a", "out/2024/a"},
      {"out", ".", "out"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

// "x." shows that a lone trailing dot counts as the extension, and ".profile" shows that a leading
// dot leaves an empty stem.
TEST(PathsTest, SplitExtensionAtTheLastDot) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {{"a.tar.gz", "a.tar", ".gz"},
               {"README", "README", ""},
               {".profile", "", ".profile"},
               {"x.", "x", "."}};
  for (const Case& c : cases) {
    std::string stem, ext;
    SplitExtension(c.name, &stem, &ext);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(ext, c.ext);
  }
}

}  // namespace
}  // namespace parcelo
