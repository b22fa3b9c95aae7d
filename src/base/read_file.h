#ifndef PARCELO_BASE_READ_FILE_H_
#define PARCELO_BASE_READ_FILE_H_

#include <cstddef>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace parcelo {

// Reads what is left of `fd` (opened as `path`) into `content`. More than
// `limit` bytes fail with "larger than N bytes"; errors read "read PATH:
// cause".
Error ReadAll(FileSystem& fs, int fd, const std::string& path,
              std::string* content,
              size_t limit = std::numeric_limits<size_t>::max());

// Reads a secret kept in a file of its own (a password, a token, a key):
// one trailing line break (LF or CR LF) is dropped, an empty result fails
// with "the file is empty". Errors do not quote the content.
Error ReadSecretFile(FileSystem& fs, const std::string& path, size_t limit,
                     std::string* secret);

}  // namespace parcelo

#endif  // PARCELO_BASE_READ_FILE_H_
