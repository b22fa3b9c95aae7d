/*
 * Uses a pipe's write end as the descriptor under test. Stream() builds the "device:inode" string
 * for it, optionally offset, to feed DetectConsole exact, shifted and malformed values. A pipe is
 * not a terminal, so every result that is not the journal is plain.
 */
#include "base/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace parcelo {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { EXPECT_EQ(pipe(fds_), 0); }
  ~ConsoleTest() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // The offsets make a string that differs from the real stream in just the device or just the
  // inode.
  std::string Stream(long long device_delta = 0, long long inode_delta = 0) {
    struct stat st;
    EXPECT_EQ(fstat(fds_[1], &st), 0);
    return std::to_string(static_cast<long long>(st.st_dev) + device_delta) +
           ":" +
           std::to_string(static_cast<long long>(st.st_ino) + inode_delta);
  }
  int fds_[2];
};

TEST_F(ConsoleTest, OnlyTheStreamThatJournalStreamNamesIsTheJournal) {
  EXPECT_EQ(DetectConsole(fds_[1], Stream()), Console::kJournal);
  EXPECT_EQ(DetectConsole(fds_[1], ""), Console::kPlain);
  EXPECT_EQ(DetectConsole(fds_[1], Stream(0, 1)), Console::kPlain);
  EXPECT_EQ(DetectConsole(fds_[1], Stream(1, 0)), Console::kPlain);
  // Text added before or after, an extra field, a bare colon and garbage all fail to parse and
  // fall back to plain.
  for (std::string bad : {Stream() + "x", "x" + Stream(), Stream() + ":1",
                          std::string(":"), std::string("garbage")}) {
    EXPECT_EQ(DetectConsole(fds_[1], bad), Console::kPlain) << bad;
  }
}

TEST_F(ConsoleTest, AClosedDescriptorIsPlain) {
  // fstat fails on -1 before the stream is checked, so even a matching string gives plain.
  EXPECT_EQ(DetectConsole(-1, Stream()), Console::kPlain);
}

}  // namespace
}  // namespace parcelo
