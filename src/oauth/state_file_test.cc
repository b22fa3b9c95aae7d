#include "oauth/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace parcelo::oauth {
namespace {

using namespace std::chrono_literals;

TEST(StateFileTest, WritesWholeFilesOnlyForTheOwner) {
  testing::TempDir dir;
  std::string path = dir / "state.json";
  State s;
  EXPECT_FALSE(ReadState(DiskFileSystem(), path, &s));  // missing: empty
  EXPECT_EQ(s.owner, "");
  s.owner = "o";
  s.access_token = "a";
  s.expires_at = 1700000000;
  s.refresh_token = "r";
  s.seed_sha256 = "h";
  ASSERT_FALSE(WriteState(path, s));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  State back;
  ASSERT_FALSE(ReadState(DiskFileSystem(), path, &back));
  EXPECT_EQ(back.owner, "o");
  EXPECT_EQ(back.access_token, "a");
  EXPECT_EQ(back.expires_at, 1700000000);
  EXPECT_EQ(back.refresh_token, "r");
  EXPECT_EQ(back.seed_sha256, "h");
  // Only the state file is left: no temporary file beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "state.json");
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(StateFileTest, ForeignContentIsAnErrorThatSaysWhatToDo) {
  testing::TempDir dir;
  dir.Write("state.json", "{not json");
  State s;
  EXPECT_EQ(ReadState(DiskFileSystem(), dir / "state.json", &s).message(),
            "\"" + (dir / "state.json") +
                "\" is not a state file parcelo wrote; move it away (the next "
                "run starts anew from refresh_token_file)");
}

TEST(StateFileTest, FailedWriteLeavesTheOldFile) {
  testing::TempDir dir;
  std::string path = dir / "state.json";
  State s;
  s.owner = "old";
  ASSERT_FALSE(WriteState(path, s));
  EXPECT_TRUE(WriteState(dir / "missing/state.json", s));
  // A folder where the file should go: the rename fails.
  std::filesystem::create_directory(dir / "busy.json");
  std::filesystem::create_directory(dir / "busy.json/x");
  EXPECT_TRUE(WriteState(dir / "busy.json", s));
  int files = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 2);  // state.json and busy.json, no temporary file
  State back;
  ASSERT_FALSE(ReadState(DiskFileSystem(), path, &back));
  EXPECT_EQ(back.owner, "old");
}

TEST(StateFileTest, OneHolderOfTheLockAtATime) {
  testing::TempDir dir;
  std::string path = dir / "state.json";
  UniqueFd first, second;
  ASSERT_FALSE(LockState(path, 0ms, &first));
  Error e = LockState(path, 100ms, &second);
  EXPECT_TRUE(e.Is(ErrorCode::kBusy));
  EXPECT_EQ(e.message(), "lock " + path +
                             ".lock: another run has held it for longer "
                             "than 1 s");
  first.Reset();
  EXPECT_FALSE(LockState(path, 0ms, &second));
}

}  // namespace
}  // namespace parcelo::oauth
