#ifndef PARCELO_BASE_PROCESS_IDENTITY_H_
#define PARCELO_BASE_PROCESS_IDENTITY_H_

#include <string>

namespace parcelo {

// The name of the user the process acts as ("uid N" when it has none).
std::string ProcessUserName();

// The process's working folder, or "." when it cannot be told.
std::string WorkingFolder();

}  // namespace parcelo

#endif  // PARCELO_BASE_PROCESS_IDENTITY_H_
