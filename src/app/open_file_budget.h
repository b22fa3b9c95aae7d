#ifndef PARCELO_APP_OPEN_FILE_BUDGET_H_
#define PARCELO_APP_OPEN_FILE_BUDGET_H_

#include <cstddef>

namespace parcelo::app {

// How many more files this process can hold open at once while it still
// has room for what a send needs besides them (the connection, the name
// lookup, the certificate store, a copy across file systems): the open-file
// limit less the descriptors open now and a reserve. At least one, so that
// a limit too low for anything says so when the file is opened.
std::size_t OpenFileBudget();

}  // namespace parcelo::app

#endif  // PARCELO_APP_OPEN_FILE_BUDGET_H_
