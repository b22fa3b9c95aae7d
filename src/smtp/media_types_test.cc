/*
 * Tests extension lookup on the built-in table alone and on mime.types files read, in order, from
 * a temporary directory.
 */
#include "smtp/media_types.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace parcelo::smtp {
namespace {

TEST(MediaTypesTest, BuiltInEntriesAndLowerCaseLookup) {
  // No files, so only the built-in entries apply; ".PDF" and ".Html" resolve through the
  // lower-case map.
  MediaTypes types(DiskFileSystem(), {});
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {".pdf", "application/pdf"},
      {".PDF", "application/pdf"},
      {".Html", "text/html; charset=utf-8"},
      {".", ""},
      {".unknown", ""},
      {"pdf", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(types.Lookup(c.ext), c.want) << c.ext;
}

TEST(MediaTypesTest, SystemFilesOverlayInOrder) {
  testing::TempDir dir;
  // Each line tests one LoadFile rule: a comment, a trailing comment, type normalization, a kept
  // charset, a type with no extension, an invalid type, and a non-ASCII upper-case extension.
  dir.Write("first.types",
            "# comment line\n"
            "application/x-first\tfoo bar # baz\n"
            "Text/Plain\ttxt\n"
            "text/csv;charset=latin1 csv\n"
            "lonely\n"
            "not-a-type xyz\n"
            "image/x-own pdf \xc3\x9c"
            "ML\n");
  // Enters "bar" again, so the later file must replace the first file's type.
  dir.Write("second.types", "application/x-second bar\n");
  // The missing file in the middle is skipped, and the files around it still load in order.
  MediaTypes types(DiskFileSystem(),
                   {(dir / "first.types").c_str(), (dir / "missing").c_str(),
                    (dir / "second.types").c_str()});
  struct Case {
    const char* ext;
    const char* want;
  } cases[] = {
      {".foo", "application/x-first"},
      {".bar", "application/x-second"},  // the later file wins
      {".baz", ""},                      // after a comment
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv;charset=latin1"},
      {".xyz", ""},             // not a media type
      {".pdf", "image/x-own"},  // overrides the built-in entry
      {".PDF", "image/x-own"},
      {".\xc3\xbc"
       "ml",
       "image/x-own"},  // Unicode lowering
      {".gif", "image/gif"},
  };
  for (const Case& c : cases) EXPECT_EQ(types.Lookup(c.ext), c.want) << c.ext;
}

}  // namespace
}  // namespace parcelo::smtp
