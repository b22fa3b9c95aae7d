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

#endif  // PARCELO_BASE_INTERRUPT_H_
