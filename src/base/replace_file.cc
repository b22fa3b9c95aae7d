/*
 * Replaces a file through raw system calls. mkostemp makes a temporary with a unique name beside
 * the target, and WriteAll fills it despite short writes and EINTR. Then the mode, fsync and
 * rename follow in that order, and any failure unlinks the temporary.
 */
#include "base/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/unique_fd.h"

namespace parcelo {
namespace {

Error Failed(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, strerror(err)));
}

Error WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view contents,
                  mode_t mode) {
  // mkostemp and rename take C strings, which end at the first NUL, so such a path would name a
  // different file.
  if (path.find('\0') != std::string::npos) {
    return Error(fmt::format("open {}: invalid argument", path));
  }
  // A name that a collector reading "*.prom" passes over until the rename.
  std::string temp = path + ".XXXXXX";
  // mkostemp rewrites the trailing X's in place, so it needs a writable NUL-terminated buffer; the
  // chosen name is copied back into temp afterwards.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return Failed("create", temp, errno);
  temp.assign(name.data());
  Error e = WriteAll(fd.get(), temp, contents);
  // fchmod is not subject to the umask, so the file ends up with exactly `mode`.
  if (!e && fchmod(fd.get(), mode) != 0) e = Failed("chmod", temp, errno);
  if (!e && fsync(fd.get()) != 0) e = Failed("sync", temp, errno);
  // The descriptor is closed before the rename, whether or not an earlier step failed.
  fd.Reset();
  if (!e && rename(temp.c_str(), path.c_str()) != 0) {
    e = Failed("rename", path, errno);
  }
  // Also reached when the rename fails, so no temporary stays behind.
  if (e) unlink(temp.c_str());
  return e;
}

}  // namespace parcelo
