#ifndef PARCELO_BASE_WHOLE_FILE_H_
#define PARCELO_BASE_WHOLE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "base/random_source.h"
#include "base/unique_fd.h"

// Writing a file whole or not at all: the new contents go to a temporary
// file beside it, which is flushed and then renamed over it, so that a
// reader, and a run cut short, see the old file or the new one, never a
// part of either.
namespace parcelo {

// Writes `data` into the new file `temp`, open as `*fd` (closed on
// return), flushes it, renames it over `path` and flushes the folder. On a
// failure before the rename `temp` is removed and `path` is unchanged; when
// only the last flush fails, `path` already holds `data`.
Error CommitTemporary(FileSystem& fs, UniqueFd* fd, const std::string& temp,
                      const std::string& path, std::string_view data);

// Makes a new file ".NAME.XXXXXX" beside `path` (six random letters and
// digits, as mkstemp(3) draws them) with mode 0600, for writers that may
// meet each other: each has a name of its own.
Error CreateTemporaryBeside(FileSystem& fs, RandomSource& random,
                            const std::string& path, std::string* temp,
                            UniqueFd* fd);

// Whether `name`, an entry of the folder of `path`, is one of the files
// CreateTemporaryBeside makes for `path`.
bool IsTemporaryOf(const std::string& path, std::string_view name);

// Gives `path` the contents `data` through the fixed temporary ".NAME.new"
// (one dot for a hidden NAME), made with mode `mode`. The caller keeps
// other writers of `path` away (a lock), since the temporary name is
// fixed; whatever stands there was left by a writer cut short.
Error WriteFileAtomically(FileSystem& fs, const std::string& path,
                          std::string_view data, mode_t mode);

// The temporary name WriteFileAtomically uses for `path`.
std::string AtomicWriteTemporary(const std::string& path);

}  // namespace parcelo

#endif  // PARCELO_BASE_WHOLE_FILE_H_
