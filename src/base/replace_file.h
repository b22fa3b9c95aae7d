#ifndef PARCELO_BASE_REPLACE_FILE_H_
#define PARCELO_BASE_REPLACE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace parcelo {

// Puts `contents` at `path` whole or not at all: written to a new
// temporary file beside it, flushed, given permission bits `mode`, then
// renamed over `path`, so a reader sees the old file or the new one, never
// a part. On failure `path` is unchanged and no temporary file stays.
Error ReplaceFile(const std::string& path, std::string_view contents,
                  mode_t mode);

}  // namespace parcelo

#endif  // PARCELO_BASE_REPLACE_FILE_H_
