#ifndef PARCELO_APP_FILE_SYSTEM_H_
#define PARCELO_APP_FILE_SYSTEM_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace parcelo::app {

struct FolderEntry {
  std::string name;
  bool is_folder = false;  // the entry itself; links are not followed
};

// Every entry of `path` but "." and "..", sorted by name in byte order. An
// entry that vanishes while it is inspected is left out.
Error ListFolder(const std::string& path, std::vector<FolderEntry>* entries);

// Opens `path` for reading only; never blocks on a FIFO without a writer.
Error OpenForReading(const std::string& path, int* fd);

// Creates `path` and its missing parents with mode 0750 (less the umask).
// Succeeds when it already is a folder.
Error MakeFolders(const std::string& path);

// Renames `from` to `to` on one file system, never replacing an entry that
// already stands at `to`.
Error RenameNoReplace(const std::string& from, const std::string& to);

// Removes the entry `path` (a link itself, not its target).
Error RemoveEntry(const std::string& path);

}  // namespace parcelo::app

#endif  // PARCELO_APP_FILE_SYSTEM_H_
