#ifndef PARCELO_BASE_WORKING_FOLDER_H_
#define PARCELO_BASE_WORKING_FOLDER_H_

#include <string>

namespace parcelo {

// The process's working folder, or empty text when it cannot be had.
std::string WorkingFolder();

}  // namespace parcelo

#endif  // PARCELO_BASE_WORKING_FOLDER_H_
