/*
 * Tests the status file's exact text, the round trip of the last send time, and the write path on
 * disk and under injected faults. Successive WriteStatusFile calls on one path check that the last
 * send time is kept, set or started at 0 depending on whether each run sent. The failure tests
 * check that after any failed step the old file is unchanged and only one entry remains in the
 * folder.
 */
#include "app/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fakes/failing_whole_writes.h"
#include "tests/support/temp_dir.h"

namespace parcelo::app {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last-send gauge shows the 1600000000 passed in, not s.end, so the value comes from the
// argument alone.
TEST(StatusFileTest, FormatsEveryGaugeWithHelpAndType) {
  RunStatus s;
  s.end = 1700000000;
  s.exit_status = 1;
  s.sent_files = 3;
  s.sent_bytes = 6000;
  s.waiting = 2;
  s.oldest_age = 7200;
  EXPECT_EQ(FormatStatus(s, 1600000000),
            "# HELP parcelo_last_run_end_time_seconds Unix time at which the "
            "last run of parcelo ended.\n"
            "# TYPE parcelo_last_run_end_time_seconds gauge\n"
            "parcelo_last_run_end_time_seconds 1700000000\n"
            "# HELP parcelo_last_run_exit_status Exit status of the last run: "
            "0 when it went through.\n"
            "# TYPE parcelo_last_run_exit_status gauge\n"
            "parcelo_last_run_exit_status 1\n"
            "# HELP parcelo_last_send_time_seconds Unix time at which the last "
            "run that sent a mail ended; 0 for never.\n"
            "# TYPE parcelo_last_send_time_seconds gauge\n"
            "parcelo_last_send_time_seconds 1600000000\n"
            "# HELP parcelo_last_run_sent_files Files that the last run sent "
            "in mails the server accepted.\n"
            "# TYPE parcelo_last_run_sent_files gauge\n"
            "parcelo_last_run_sent_files 3\n"
            "# HELP parcelo_last_run_sent_bytes Bytes of the files that the "
            "last run sent.\n"
            "# TYPE parcelo_last_run_sent_bytes gauge\n"
            "parcelo_last_run_sent_bytes 6000\n"
            "# HELP parcelo_source_files_waiting Files in the source folder "
            "that match the filter, after the last run.\n"
            "# TYPE parcelo_source_files_waiting gauge\n"
            "parcelo_source_files_waiting 2\n"
            "# HELP parcelo_source_oldest_file_age_seconds Age of the oldest "
            "file waiting in the source folder, by its modification time; 0 "
            "when none waits.\n"
            "# TYPE parcelo_source_oldest_file_age_seconds gauge\n"
            "parcelo_source_oldest_file_age_seconds 7200\n");
}

// Empty text, a longer name, a non-number and a negative value all give nullopt.
TEST(StatusFileTest, ReadsTheLastSendTimeBack) {
  RunStatus s;
  EXPECT_EQ(LastSendTime(FormatStatus(s, 1600000000)), 1600000000.0);
  EXPECT_EQ(LastSendTime(FormatStatus(s, 0)), 0.0);
  EXPECT_EQ(LastSendTime(""), std::nullopt);
  EXPECT_EQ(LastSendTime("parcelo_last_send_time_seconds_x 5\n"), std::nullopt);
  EXPECT_EQ(LastSendTime("parcelo_last_send_time_seconds five\n"),
            std::nullopt);
  EXPECT_EQ(LastSendTime("parcelo_last_send_time_seconds -5\n"), std::nullopt);
}

// A run that sends sets the time; one that does not keeps the file's; a
// missing or foreign file counts as never.
TEST(StatusFileTest, KeepsTheLastSendTimeOfTheFileItReplaces) {
  testing::TempDir dir;
  const std::string path = dir / "parcelo.prom";
  RunStatus s;
  s.end = 100;
  // No earlier file and no send, so the time starts at 0.
  ASSERT_FALSE(WriteStatusFile(DiskFileSystem(), path, s));
  EXPECT_EQ(LastSendTime(Read(path)), 0.0);
  s.end = 200;
  s.sent = true;
  // A run that sends sets the time to its own end, 200.
  ASSERT_FALSE(WriteStatusFile(DiskFileSystem(), path, s));
  EXPECT_EQ(LastSendTime(Read(path)), 200.0);
  s.end = 300;
  s.sent = false;
  // A later run that sends nothing keeps 200, while its end time of 300 is still written.
  ASSERT_FALSE(WriteStatusFile(DiskFileSystem(), path, s));
  EXPECT_EQ(LastSendTime(Read(path)), 200.0);
  EXPECT_NE(Read(path).find("parcelo_last_run_end_time_seconds 300\n"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Mode 0644 comes from the explicit SetMode, whatever the process umask is.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // A single entry shows the temporary was renamed into place, not left beside it.
  EXPECT_EQ(entries, 1);
}

TEST(StatusFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  testing::TempDir dir;
  // A folder standing at the target path makes the final rename fail. The count then shows the
  // temporary was removed.
  std::filesystem::create_directories(dir / "status.prom");
  RunStatus s;
  Error e = WriteStatusFile(DiskFileSystem(), dir / "status.prom", s);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("rename"), std::string::npos) << e.message();
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Each step goes through the file system: a failure at any of them keeps
// the old file whole and leaves no temporary one.
TEST(StatusFileTest, InjectedFaultsKeepTheOldFile) {
  // Each pass makes a different step fail. The error text starts with that step and the
  // temporary's path, which is the file name after a dot in the same folder.
  for (const char* op : {"chmod", "write", "fsync", "rename"}) {
    SCOPED_TRACE(op);
    testing::TempDir dir;
    const std::string path = dir / "parcelo.prom";
    RunStatus s;
    s.end = 100;
    ASSERT_FALSE(WriteStatusFile(DiskFileSystem(), path, s));
    const std::string old = Read(path);
    testing::FailingWholeWrites fs;
    fs.op = op;
    s.end = 200;
    Error e = WriteStatusFile(fs, path, s);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with(std::string(op) + " " +
                                        (dir / ".parcelo.prom.")))
        << e.message();
    // The old file's content survives each failed write byte for byte.
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace parcelo::app
