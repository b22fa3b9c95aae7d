/*
 * Tests the state file functions on real temporary folders and through fake file systems that fail
 * chosen operations. They cover a full write and read back, the 0600 mode, that failed writes
 * leave the old file whole and no temporary behind, the wording of errors, that only one holder of
 * the lock exists at a time, that a signal ends the lock wait, which leftover temporaries the
 * sweep removes, and, as root, which owner new and replaced files get.
 */
#include "oauth/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/process_identity.h"
#include "tests/fakes/failing_whole_writes.h"
#include "tests/fakes/fake_interrupts.h"
#include "tests/fakes/file_system_wrapper.h"
#include "tests/support/temp_dir.h"

namespace parcelo::oauth {
namespace {

using namespace std::chrono_literals;

// File names in `dir`, used to show that no temporary is left beside the state file.
std::set<std::string> Names(const testing::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename());
  }
  return names;
}

TEST(StateFileTest, WritesWholeFilesOnlyForTheOwner) {
  testing::TempDir dir;
  Env env;
  std::string path = dir / "state.json";
  State s;
  // A missing file is no error and yields an empty state.
  EXPECT_FALSE(ReadState(DiskFileSystem(), path, &s));  // missing: empty
  EXPECT_EQ(s.owner, "");
  s.owner = "o";
  s.access_token = "a";
  s.expires_at = 1700000000;
  s.refresh_token = "r";
  s.seed_sha256 = "h";
  ASSERT_FALSE(WriteState(env, path, s));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared, not the file type bits.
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
  Env env;
  std::string path = dir / "state.json";
  State s;
  s.owner = "old";
  ASSERT_FALSE(WriteState(env, path, s));
  // The parent folder does not exist, so the temporary cannot be made and the write fails.
  EXPECT_TRUE(WriteState(env, dir / "missing/state.json", s));
  // A folder where the file should go: the rename fails.
  std::filesystem::create_directory(dir / "busy.json");
  std::filesystem::create_directory(dir / "busy.json/x");
  EXPECT_TRUE(WriteState(env, dir / "busy.json", s));
  int files = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  // Neither failed write left a temporary beside the files it targeted.
  EXPECT_EQ(files, 2);  // state.json and busy.json, no temporary file
  State back;
  ASSERT_FALSE(ReadState(DiskFileSystem(), path, &back));
  EXPECT_EQ(back.owner, "old");
}

TEST(StateFileTest, OneHolderOfTheLockAtATime) {
  testing::TempDir dir;
  Env env;
  std::string path = dir / "state.json";
  UniqueFd first, second;
  // A zero wait succeeds at once when nobody holds the lock.
  ASSERT_FALSE(LockState(env, path, 0ms, &first));
  Error e = LockState(env, path, 100ms, &second);
  // A second lock on the same file fails as busy even within one process.
  EXPECT_TRUE(e.Is(ErrorCode::kBusy));
  EXPECT_EQ(e.message(), "lock " + path +
                             ".lock: another run has held it for longer "
                             "than 1 s");
  // Releasing the first holder frees the lock, so a zero wait succeeds again.
  first.Reset();
  EXPECT_FALSE(LockState(env, path, 0ms, &second));
}

TEST(StateFileTest, ASignalEndsTheWaitForTheLock) {
  testing::TempDir dir;
  testing::FakeInterrupts interrupts;
  Env env;
  env.interrupts = &interrupts;
  std::string path = dir / "state.json";
  UniqueFd first, second;
  ASSERT_FALSE(LockState(env, path, 0ms, &first));
  // The signal is raised before the wait begins, so the wait must notice it and not sit out the
  // full 60 s.
  interrupts.Raise(SIGTERM);
  auto start = std::chrono::steady_clock::now();
  Error e = LockState(env, path, 60s, &second);
  EXPECT_TRUE(e.Is(ErrorCode::kInterrupted)) << e.message();
  // A loose bound: it only shows that the 60 s wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(StateFileTest, InjectedFaultsKeepTheOldStateWhole) {
  // Each operation in turn is made to fail during the second write, after a good first write.
  for (const char* op : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(op);
    testing::TempDir dir;
    testing::FailingWholeWrites fs;
    Env env;
    env.fs = &fs;
    std::string path = dir / "state.json";
    State old;
    old.owner = "o";
    old.refresh_token = "rt-old";
    // Written with no fault set, so a good old state exists to be kept.
    ASSERT_FALSE(WriteState(env, path, old));
    fs.op = op;
    State next = old;
    next.refresh_token = "rt-rotated";
    Error e = WriteState(env, path, next);
    ASSERT_TRUE(e);
    // The error names the new file beside the state file.
    EXPECT_NE(e.message().find(dir / ".state.json."), std::string::npos)
        << e.message();
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
    State back;
    ASSERT_FALSE(ReadState(fs, path, &back));
    // The refresh token from before the failed write is still the one on disk.
    EXPECT_EQ(back.refresh_token, "rt-old");
  }
}

TEST(StateFileTest, AStateFileThatCannotBeOpenedSaysWhatToDo) {
  testing::TempDir dir;
  // Fails every open with a permission error, as a folder the service user cannot read would.
  class Denied : public testing::FileSystemWrapper {
    Error Open(const std::string& path, UniqueFd*) override {
      return Error("open " + path + ": Permission denied");
    }
  } fs;
  State s;
  std::string path = dir / "state.json";
  // The open error comes first, then the advice, which quotes the base name of the file and the
  // folder it sits in.
  EXPECT_EQ(ReadState(fs, path, &s).message(),
            "open " + path + ": Permission denied; user " + ProcessUserName() +
                " cannot write the OAuth state file \"state.json\" in \"" +
                dir.path() +
                "\": set smtp.oauth2.state_file to a file that user may "
                "write, or give the service a StateDirectory=");
}

TEST(StateFileTest, InjectedLockFaultNamesTheLockFile) {
  testing::TempDir dir;
  testing::FailingWholeWrites fs;
  fs.op = "lock";
  Env env;
  env.fs = &fs;
  UniqueFd lock;
  EXPECT_EQ(LockState(env, dir / "state.json", 1s, &lock).message(),
            "open " + (dir / "state.json.lock") + ": Permission denied");
  // On failure `lock` is left without a descriptor.
  EXPECT_LT(lock.get(), 0);
}

TEST(StateFileTest, StaleTemporaryFilesAreRemoved) {
  testing::TempDir dir;
  // As the results below show, only a dot, "state.json", a dot and exactly six letters or digits
  // count as a temporary; five or seven characters, another base name, the state file itself and a
  // suffix with a hyphen are all kept.
  for (const char* name :
       {".state.json.Ab12Cd", ".state.json.zzzzzz", ".state.json.Ab12C",
        ".state.json.Ab12Cd7", ".other.json.Ab12Cd", "state.json",
        ".state.json.ab-12c"}) {
    dir.Write(name, "{}");
  }
  std::vector<std::string> removed;
  // Made in this run: kept.
  ASSERT_FALSE(RemoveStaleTemporaries(DiskFileSystem(), dir / "state.json",
                                      time(nullptr) - 60, &removed));
  EXPECT_TRUE(removed.empty());
  // A cut-off a minute ahead makes every file older than it, so each temporary is removed.
  ASSERT_FALSE(RemoveStaleTemporaries(DiskFileSystem(), dir / "state.json",
                                      time(nullptr) + 60, &removed));
  EXPECT_EQ(removed, (std::vector<std::string>{".state.json.Ab12Cd",
                                               ".state.json.zzzzzz"}));
  EXPECT_EQ(Names(dir),
            (std::set<std::string>{".state.json.Ab12C", ".state.json.Ab12Cd7",
                                   ".other.json.Ab12Cd", "state.json",
                                   ".state.json.ab-12c"}));
}

TEST(StateFileTest, RootKeepsTheOwnerOfTheFileAndOfTheFolder) {
  // Only root may give files to another user, which this test needs.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  testing::TempDir dir;
  Env env;
  // Gives the folder to uid and gid 65534, so that new files can be shown to take that owner.
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  std::string path = dir / "state.json";
  State s;
  s.owner = "o";
  UniqueFd lock;
  ASSERT_FALSE(LockState(env, path, 0ms, &lock));
  // Both the lock file and the new state file take the folder's owner.
  ASSERT_FALSE(WriteState(env, path, s));  // a new file: the folder's owner
  struct stat st;
  for (const std::string& p : {path, path + ".lock"}) {
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << p;
    EXPECT_EQ(st.st_gid, 65534u) << p;
  }
  // Gives the state file an owner unlike the folder's, so that the rewrite can be shown to copy
  // the replaced file's owner.
  ASSERT_EQ(chown(path.c_str(), 65533, 65532), 0);
  ASSERT_FALSE(WriteState(env, path, s));  // replaced: its owner
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65533u);
  EXPECT_EQ(st.st_gid, 65532u);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

}  // namespace
}  // namespace parcelo::oauth
