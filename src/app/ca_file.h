#ifndef PARCELO_APP_CA_FILE_H_
#define PARCELO_APP_CA_FILE_H_

#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace parcelo::app {

// Whether the CA file at `path` can be read and holds a certificate: a
// file that cannot would fail every connection, and only after the run
// has begun.
Error CheckCaFile(FileSystem& fs, const std::string& path);

}  // namespace parcelo::app

#endif  // PARCELO_APP_CA_FILE_H_
