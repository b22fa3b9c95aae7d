/*
 * Reads a whole descriptor through the FileSystem interface in 16 KiB chunks, under a size cap.
 * ReadSecretFile opens a path, reads it that way and trims one final line break.
 */
#include "base/read_file.h"

#include "base/unique_fd.h"

namespace parcelo {

Error ReadAll(FileSystem& fs, int fd, const std::string& path,
              std::string* content, size_t limit) {
  content->clear();
  char buf[16384];
  for (;;) {
    size_t n = 0;
    if (Error e = fs.Read(fd, path, buf, sizeof buf, &n)) return e;
    if (n == 0) return {};
    // Comparing against the room left keeps the check from overflowing with the default limit of
    // SIZE_MAX; a file exactly at the limit passes.
    if (n > limit - content->size()) {
      // The partial content is dropped rather than returned with the error.
      content->clear();
      return Error(fmt::format("larger than {} bytes", limit));
    }
    content->append(buf, n);
  }
}

Error ReadSecretFile(FileSystem& fs, const std::string& path, size_t limit,
                     std::string* secret) {
  UniqueFd fd;
  if (Error e = fs.Open(path, &fd)) return e;
  std::string content;
  if (Error e = ReadAll(fs, fd.get(), path, &content, limit)) return e;
  // CR LF is tested first, so "pw\r\n" loses both bytes; only one break goes, so "pw\n\n" becomes
  // "pw\n".
  if (content.ends_with("\r\n")) {
    content.resize(content.size() - 2);
  } else if (content.ends_with('\n')) {
    content.pop_back();
  }
  // Tested after trimming, so a file that holds only a line break counts as empty.
  if (content.empty()) return Error("the file is empty");
  *secret = std::move(content);
  return {};
}

}  // namespace parcelo
