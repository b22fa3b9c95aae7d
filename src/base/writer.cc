/*
 * Writes a whole buffer to a descriptor by looping over write(2): interrupted calls are retried,
 * and partial writes drop the taken prefix and go again.
 */
#include "base/writer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace parcelo {

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("write: {}", strerror(errno)));
    }
    // A zero-byte write makes no progress, so it fails rather than looping forever.
    if (n == 0) return Error("write: short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace parcelo
