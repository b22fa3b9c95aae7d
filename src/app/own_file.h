#ifndef PARCELO_APP_OWN_FILE_H_
#define PARCELO_APP_OWN_FILE_H_

#include <string>

namespace parcelo::app {

// A file this run works with (its configuration, log, secrets), which the
// pass never picks even when it lies in the source folder.
struct OwnFile {
  std::string what;  // "configuration file", ...
  std::string path;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_OWN_FILE_H_
