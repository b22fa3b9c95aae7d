/*
 * Returns the process's current directory from the buffer getcwd allocates, which unique_ptr
 * frees; failure gives empty text.
 */
#include "base/working_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace parcelo {

std::string WorkingFolder() {
  std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
  return path ? std::string(path.get()) : std::string();
}

}  // namespace parcelo
