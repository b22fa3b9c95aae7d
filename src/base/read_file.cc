#include "base/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/paths.h"

namespace parcelo {

Error OpenFile(const std::string& path, UniqueFd* fd) {
  if (Error e = CheckPath("open", path)) return e;
  fd->Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd->get() < 0) {
    return Error(fmt::format("open {}: {}", path, strerror(errno)));
  }
  return {};
}

Error ReadAll(int fd, const std::string& path, std::string* content,
              size_t limit) {
  content->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fmt::format("read {}: {}", path, strerror(errno)));
    if (n == 0) return {};
    if (static_cast<size_t>(n) > limit - content->size()) {
      content->clear();
      return Error(fmt::format("larger than {} bytes", limit));
    }
    content->append(buf, static_cast<size_t>(n));
  }
}

Error ReadSecretFile(const std::string& path, size_t limit,
                     std::string* secret) {
  UniqueFd fd;
  if (Error e = OpenFile(path, &fd)) return e;
  std::string content;
  if (Error e = ReadAll(fd.get(), path, &content, limit)) return e;
  if (content.ends_with("\r\n")) {
    content.resize(content.size() - 2);
  } else if (content.ends_with('\n')) {
    content.pop_back();
  }
  if (content.empty()) return Error("the file is empty");
  *secret = std::move(content);
  return {};
}

}  // namespace parcelo
