/*
 * Checks the concrete logger with a fixed UTC zone, a string writer and a clock that counts its
 * reads. The checks cover line format, dropping below the minimum without reading the clock,
 * naming of unnamed levels, line feeds, writer errors, writer replacement, level comparison,
 * offset formatting and Fatalf's exit status.
 */
#include "log/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "base/writer.h"
#include "tests/fakes/fixed_time_zone.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::log {
namespace {

// 2020-01-27 11:22:59 UTC.
constexpr std::time_t kInstant = 1580124179;

// Each check gets a fresh fixture. The logger starts at info and writes to out_.
class LoggerTest : public ::testing::Test {
 protected:
  testing::FixedTimeZone utc_;
  StringWriter out_;
  int clock_reads_ = 0;
  // Declared last so that out_, utc_ and clock_reads_, which it refers to, are already built:
  // members are initialized in declaration order.
  logger log_{&out_, LevelInfo,
              [this] {
                ++clock_reads_;
                return kInstant;
              },
              utc_};
};

// Error converts to false on success, and writes() == 2 shows each line goes out in a single
// write.
TEST_F(LoggerTest, WritesOneStampedLinePerCall) {
  EXPECT_FALSE(log_.Infof("parcelo {} version {}", "linux/amd64", "e006f8e"));
  EXPECT_FALSE(log_.Errorf("Failed to send mail: {}", "boom"));
  EXPECT_EQ(out_.data(),
            "[2020-01-27T11:22:59Z][info] parcelo linux/amd64 version e006f8e\n"
            "[2020-01-27T11:22:59Z][error] Failed to send mail: boom\n");
  EXPECT_EQ(out_.writes(), 2);
}

// Debug (0) and level 5 are both below info (10). A zero read count shows the clock is read only
// after the level check passes.
TEST_F(LoggerTest, DropsLinesBelowTheMinimumWithoutReadingTheClock) {
  EXPECT_FALSE(log_.Debugf("hidden"));
  EXPECT_FALSE(log_.Logf(level(5), "hidden"));
  EXPECT_EQ(out_.data(), "");
  EXPECT_EQ(clock_reads_, 0);

  log_.SetMinLevel(LevelDebug);
  log_.Debugf("d").Ignore();
  log_.Warningf("w").Ignore();
  EXPECT_EQ(out_.data(),
            "[2020-01-27T11:22:59Z][debug] d\n"
            "[2020-01-27T11:22:59Z][warning] w\n");
}

// 15 passes the info minimum, and 255 passes even an error minimum of 30, both printing as
// "general".
TEST_F(LoggerTest, UnnamedLevelsPrintAsGeneral) {
  log_.Logf(level(15), "fifteen").Ignore();
  log_.SetMinLevel(LevelError);
  log_.Logf(level(255), "max").Ignore();
  EXPECT_EQ(out_.data(),
            "[2020-01-27T11:22:59Z][general] fifteen\n"
            "[2020-01-27T11:22:59Z][general] max\n");
}

// The message's own line feeds are kept, and one more is added.
TEST_F(LoggerTest, AppendsExactlyOneLineFeed) {
  log_.Errorf("missing\n\n").Ignore();
  EXPECT_EQ(out_.data(), "[2020-01-27T11:22:59Z][error] missing\n\n\n");
}

// A failed write is returned to the caller. The logger keeps no failed state, so the next line
// goes through once the writer recovers.
TEST_F(LoggerTest, ReturnsTheWritersErrorAndCarriesOn) {
  out_.FailWith("disk full");
  Error e = log_.Errorf("lost");
  EXPECT_EQ(e.message(), "disk full");
  out_.Recover();
  EXPECT_FALSE(log_.Errorf("kept"));
  EXPECT_EQ(out_.data(), "[2020-01-27T11:22:59Z][error] kept\n");
}

// The old writer keeps only what came before the switch.
TEST_F(LoggerTest, SetWriterTakesEffectFromTheNextLine) {
  StringWriter other;
  log_.Infof("one").Ignore();
  log_.SetWriter(&other);
  log_.Infof("two").Ignore();
  EXPECT_EQ(out_.data(), "[2020-01-27T11:22:59Z][info] one\n");
  EXPECT_EQ(other.data(), "[2020-01-27T11:22:59Z][info] two\n");
}

// Cases compare unsigned values, so 255 passes a minimum of 30 and 30 does not pass 255. A level
// of a foreign class is rejected even though its own Includes would accept anything.
TEST(LevelTest, IncludesComparesUnsignedValues) {
  struct Case {
    uint8_t min, line;
    bool want;
  } cases[] = {{10, 0, false},  {10, 10, true}, {10, 15, true},  {10, 5, false},
               {30, 255, true}, {0, 0, true},   {255, 30, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(level(c.min).Includes(level(c.line)), c.want)
        << int(c.min) << " " << int(c.line);
  }
  struct Foreign : Level {
    bool Includes(const Level&) const override { return true; }
    std::string String() const override { return "foreign"; }
    std::unique_ptr<Level> Clone() const override {
      return std::make_unique<Foreign>();
    }
  };
  EXPECT_FALSE(LevelDebug.Includes(Foreign()));
}

TEST(LevelTest, Names) {
  EXPECT_EQ(LevelDebug.String(), "debug");
  EXPECT_EQ(LevelInfo.String(), "info");
  EXPECT_EQ(LevelWarning.String(), "warning");
  EXPECT_EQ(LevelError.String(), "error");
  EXPECT_EQ(level(1).String(), "general");
}

// Offset zero prints "Z". Any other offset is added to the instant and printed as sign, hours and
// minutes.
TEST(FormatRFC3339Test, ZoneOffsets) {
  using testing::FixedTimeZone;
  EXPECT_EQ(FormatRFC3339(kInstant, FixedTimeZone(0)), "2020-01-27T11:22:59Z");
  EXPECT_EQ(FormatRFC3339(kInstant, FixedTimeZone(3600)),
            "2020-01-27T12:22:59+01:00");
  EXPECT_EQ(FormatRFC3339(kInstant, FixedTimeZone(-12600)),
            "2020-01-27T07:52:59-03:30");
}

// Runs in a child process writing to standard error. The regex checks the error line, and the exit
// code checks status 1.
TEST(LoggerDeathTest, FatalfLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        FdWriter err(2);
        auto l = NewLogger(&err, LevelInfo);
        l->Fatalf("giving up: {}", 7);
      },
      ::testing::ExitedWithCode(1), R"(\]\[error\] giving up: 7)");
}

}  // namespace
}  // namespace parcelo::log
