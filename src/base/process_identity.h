#ifndef PARCELO_BASE_PROCESS_IDENTITY_H_
#define PARCELO_BASE_PROCESS_IDENTITY_H_

#include <string>

namespace parcelo {

// The name of the user the process acts as ("uid N" when it has none).
std::string ProcessUserName();

// The process's working folder, or "." when it cannot be told.
std::string WorkingFolder();

// Whether no process has the number `pid` now. A process this one may not
// signal still counts as running.
bool ProcessGone(long pid);

}  // namespace parcelo

#endif  // PARCELO_BASE_PROCESS_IDENTITY_H_
