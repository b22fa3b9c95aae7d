/*
 * Catches SIGTERM, SIGINT and SIGHUP into process-wide state. The handler records the first signal
 * and writes a byte into a non-blocking pipe, so a poll on WakeFd wakes at once. Check turns a
 * recorded signal into a kInterrupted error unless Defer was called. Reset clears the signal and
 * the deferral and drains the pipe, while Uninstall restores the earlier handlers and then resets.
 * ProcessInterrupts offers the same calls through the Interrupts interface.
 */
#include "base/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace parcelo::interrupt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t pending_signal = 0;
int wake_pipe[2] = {-1, -1};
bool deferred = false;
bool installed = false;
struct sigaction previous[std::size(kSignals)];

void OnSignal(int signal) {
  // write can change errno, so it is saved for the code the signal interrupted; only the first
  // signal is kept.
  int saved = errno;
  if (pending_signal == 0) pending_signal = signal;
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void Install() {
  // The pipe is made once. If that fails, signals are still recorded, but nothing wakes a poll.
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // Previous actions are saved only on the first Install, so a second call cannot overwrite them
    // with this handler. With sa_flags 0 there is no SA_RESTART, so blocking calls fail with
    // EINTR.
    sigaction(kSignals[i], &action, installed ? nullptr : &previous[i]);
  }
  installed = true;
}

void Uninstall() {
  if (installed) {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &previous[i], nullptr);
    }
    installed = false;
  }
  Reset();
}

int Pending() { return pending_signal; }

// While deferred, -1 keeps pollers from waking on a signal.
int WakeFd() { return deferred ? -1 : wake_pipe[0]; }

void Defer() { deferred = true; }

Error Check() {
  int s = pending_signal;
  if (s == 0 || deferred) return {};
  return Error(fmt::format("interrupted by {}", Name(s)),
               ErrorCode::kInterrupted);
}

const char* Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  // One static buffer serves every unknown signal, so each call overwrites the text of the last.
  static char other[32];
  snprintf(other, sizeof other, "signal %d", signal);
  return other;
}

void Reset() {
  pending_signal = 0;
  deferred = false;
  if (wake_pipe[0] >= 0) {
    char buf[64];
    // The pipe is non-blocking, so draining stops once it is empty instead of waiting.
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace parcelo::interrupt

namespace parcelo {
namespace {

class ProcessSignals final : public Interrupts {
 public:
  int Pending() override { return interrupt::Pending(); }
  void Defer() override { interrupt::Defer(); }
  Error Check() override { return interrupt::Check(); }
};

}  // namespace

Interrupts& ProcessInterrupts() {
  static ProcessSignals signals;
  return signals;
}

}  // namespace parcelo
