#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace parcelo {
namespace {

void Mine(int) {}

sighandler_t HandlerOf(int signal) {
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// A test that installs the handlers leaves the process as it found it.
TEST(InterruptTest, UninstallPutsBackWhatInstallFound) {
  struct sigaction mine = {}, before[3] = {};
  mine.sa_handler = Mine;
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &mine, &before[i]);

  interrupt::Install();
  for (int s : signals) EXPECT_NE(HandlerOf(s), Mine) << s;
  interrupt::Install();  // twice, as a test may
  raise(SIGHUP);
  EXPECT_EQ(interrupt::Pending(), SIGHUP);

  interrupt::Uninstall();
  EXPECT_EQ(interrupt::Pending(), 0);
  for (int s : signals) EXPECT_EQ(HandlerOf(s), Mine) << s;
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
}

}  // namespace
}  // namespace parcelo
