#include "base/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace parcelo {
namespace {

// A call on a descriptor that fails names the file it was opened as, so
// that the log says which file of the run was at fault.
TEST(DiskFileSystemTest, FailuresOnADescriptorNameItsFile) {
  testing::TempDir dir;
  dir.Write("a", "one");
  dir.Write("b", "one");
  const std::string a = dir / "a", b = dir / "b";
  FileSystem& fs = DiskFileSystem();
  UniqueFd readable;
  FileIdentity id;
  ASSERT_FALSE(fs.OpenForReading(a, &readable, &id));
  // Open for writing only: a read from it fails.
  UniqueFd write_only(open(b.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(write_only.get(), 0);
  // A number no file has: one freed here would be taken by the next open.
  const int closed = 1000;
  ASSERT_EQ(fcntl(closed, F_GETFD), -1);

  struct Case {
    const char* name;
    std::function<Error()> call;
    std::string error;
  };
  const Case cases[] = {
      {"flush", [&] { return fs.SyncFile(closed, a); },
       "fsync " + a + ": Bad file descriptor"},
      {"copy from a closed file",
       [&] { return fs.CopyContents(closed, a, write_only.get(), b); },
       "stat " + a + ": Bad file descriptor"},
      {"copy from a file open for writing",
       [&] { return fs.CopyContents(write_only.get(), b, readable.get(), a); },
       "copy " + b + " to " + a + ": Bad file descriptor"},
      {"compare a closed file",
       [&] {
         bool same = false;
         return fs.SameContents(closed, a, b, &same);
       },
       "stat " + a + ": Bad file descriptor"},
      {"compare with a file that is not there",
       [&] {
         bool same = false;
         return fs.SameContents(readable.get(), a, dir / "gone", &same);
       },
       "lstat " + (dir / "gone") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call().message(), c.error);
  }
  bool same = false;
  EXPECT_TRUE(fs.SameContents(readable.get(), a, dir / "gone", &same)
                  .Is(ErrorCode::kNotFound));
}

}  // namespace
}  // namespace parcelo
