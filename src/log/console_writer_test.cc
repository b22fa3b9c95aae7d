/*
 * Drives a real logger through ConsoleWriter into a string writer and compares what each kind of
 * standard output receives with the time stamps removed. A further check shows the closing line
 * obeys the minimum level like any other info line.
 */
#include "log/console_writer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "log/logger.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::log {
namespace {

struct Case {
  Console console;
  std::string want;  // what standard output gets, time stamps cut
};

// Cuts the first bracketed part of each line, which is the time stamp: "<7>[stamp][debug] d\n"
// becomes "<7>[debug] d\n", since the priority prefix holds no bracket.
std::string WithoutStamps(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl + 1 - pos);
    pos = nl + 1;
    size_t open = line.find('[');
    size_t close = line.find(']', open);
    out += line.substr(0, open) + line.substr(close + 1);
  }
  return out;
}

// Gives gtest a printable form of each parameter, the console as its integer value.
void PrintTo(const Case& c, std::ostream* os) {
  *os << static_cast<int>(c.console);
}

class ConsoleWriterTest : public ::testing::TestWithParam<Case> {};

// Every level on each kind of standard output, and the closing line that
// people read but cron must not mail.
TEST_P(ConsoleWriterTest, WritesWhatEachOutputShouldGet) {
  StringWriter out;
  ConsoleWriter console(&out, GetParam().console);
  auto logger = NewLogger(&console, LevelDebug);
  logger->Debugf("d").Ignore();
  logger->Infof("i").Ignore();
  logger->Warningf("w").Ignore();
  logger->Errorf("e").Ignore();
  // Level 15 is unnamed, so it prints as "general" and, being at or above info, gets journal
  // priority 6.
  logger->Logf(level(15), "g").Ignore();
  logger->Reportf("closing").Ignore();
  EXPECT_EQ(WithoutStamps(out.data()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConsoleWriterTest,
    ::testing::Values(
        Case{Console::kPlain,
             "[debug] d\n[info] i\n[warning] w\n[error] e\n[general] g\n"},
        Case{Console::kTerminal,
             "[debug] d\n[info] i\n[warning] w\n[error] e\n[general] g\n"
             "[info] closing\n"},
        Case{Console::kJournal,
             "<7>[debug] d\n<6>[info] i\n<4>[warning] w\n<3>[error] e\n"
             "<6>[general] g\n<6>[info] closing\n"}));

// Reportf at info is dropped under a warning minimum even on a terminal, which otherwise shows
// lines for people.
TEST(ConsoleWriterTest, ClosingLineFollowsTheMinimumLevel) {
  StringWriter out;
  ConsoleWriter console(&out, Console::kTerminal);
  auto logger = NewLogger(&console, LevelWarning);
  logger->Reportf("closing").Ignore();
  EXPECT_EQ(out.data(), "");
}

}  // namespace
}  // namespace parcelo::log
