#ifndef PARCELO_BASE_INTERRUPT_H_
#define PARCELO_BASE_INTERRUPT_H_

#include "base/error.h"

// SIGTERM, SIGINT and SIGHUP end a run in order instead of killing it: the
// handler only records the signal and wakes every wait through a pipe, and
// the code that waits or writes fails with an ErrorCode::kInterrupted error.
// Once the server has accepted the mail, interrupts are deferred, so that
// QUIT and the disposal run to their end; the pass acts on the signal after.
//
// Process-wide state, used from the one thread of the program.
namespace parcelo::interrupt {

// Installs the handlers (without SA_RESTART, so blocking calls return).
void Install();

// Puts back the actions that Install found, and forgets a pending signal
// (tests).
void Uninstall();

// The first signal that arrived, or 0.
int Pending();

// Readable once a signal has arrived; -1 when not installed or deferred.
// Waits poll it beside their own descriptor.
int WakeFd();

// From now on nothing is cut short by a signal; Pending() still tells.
void Defer();

// An interrupted error when a signal is pending and not deferred.
Error Check();

// "SIGTERM", "SIGINT", "SIGHUP", or "signal N".
const char* Name(int signal);

// Forgets a pending signal and the deferral (tests).
void Reset();

}  // namespace parcelo::interrupt

namespace parcelo {

// The interrupt state as the pass and the sender act on it: the process's
// signals by default; a test puts in one that a signal reaches when it
// chooses.
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  // The first signal that arrived, or 0.
  virtual int Pending() = 0;
  // From now on nothing is cut short by a signal; Pending() still tells.
  virtual void Defer() = 0;
  // An interrupted error when a signal is pending and not deferred.
  virtual Error Check() = 0;
};

// The signals of the process, as the functions above see them.
Interrupts& ProcessInterrupts();

}  // namespace parcelo

#endif  // PARCELO_BASE_INTERRUPT_H_
