/*
 * Wraps the POSIX calls the run needs on folders and files, turning each failure into an Error
 * with the operation, the path and the system's text for errno. Listing reads all names first,
 * sorts them, then stats each one relative to the open folder. Folder creation recurses parent
 * first. The no-replace rename falls back to link and unlink when renameat2 or its flag is not
 * supported.
 */
#include "app/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace parcelo::app {
namespace {

Error SysError(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, strerror(err)));
}

}  // namespace

Error ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return SysError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared before each readdir because a null return means either the end or a
    // failure, and only errno tells the two apart.
    errno = 0;
    struct dirent* d = readdir(dir);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  if (errno != 0) {
    int err = errno;
    closedir(dir);
    return SysError("readdirent", path, err);
  }
  // Names are sorted before the stats, so entries come in byte order whatever order the folder
  // returns them in.
  std::sort(names.begin(), names.end());
  int dfd = dirfd(dir);
  for (std::string& name : names) {
    struct stat st;
    // fstatat on the open folder's descriptor avoids rebuilding each path. AT_SYMLINK_NOFOLLOW
    // reports a link as a link, not as the kind of its target.
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      int err = errno;
      closedir(dir);
      return SysError("lstat", path + "/" + name, err);
    }
    entries->push_back({std::move(name), S_ISDIR(st.st_mode)});
  }
  closedir(dir);
  return {};
}

Error OpenForReading(const std::string& path, int* fd) {
  // O_NONBLOCK lets open return at once on a FIFO with no writer. It is cleared afterwards so
  // reads block as usual, and a failure to read or change the flags is ignored.
  int f = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f < 0) return SysError("open", path, errno);
  int flags = fcntl(f, F_GETFL);
  if (flags >= 0) fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
  *fd = f;
  return {};
}

Error MakeFolders(const std::string& path) {
  // An empty path fails as ENOENT instead of recursing.
  if (path.empty()) return SysError("mkdir", path, ENOENT);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir", path, ENOTDIR);
  }
  // Make the parent first, skipping trailing slashes and the last element.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b//c/" the three scans stop at end 3, so "a/b" is made first. A path of one element,
  // such as "/x", leaves end 0 and makes no parent.
  if (end > 0) {
    if (Error e = MakeFolders(path.substr(0, end))) return e;
  }
  if (mkdir(path.c_str(), 0750) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir", path, err);
  }
  return {};
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return {};
  }
  int err = errno;
  // Only errors meaning the call or flag is unsupported fall back. Any other error, including
  // EEXIST when the target exists, is returned as is.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    return SysError("rename", from, err);
  }
  // The file system cannot refuse a replacement by itself: a hard link
  // fails when the target exists.
  if (link(from.c_str(), to.c_str()) != 0) return SysError("link", from, errno);
  if (unlink(from.c_str()) != 0) {
    int unlink_err = errno;
    // The new link is removed so the file stays only under its old name; an error from this
    // removal is not reported.
    unlink(to.c_str());
    return SysError("unlink", from, unlink_err);
  }
  return {};
}

Error RemoveEntry(const std::string& path) {
  if (unlink(path.c_str()) != 0) return SysError("remove", path, errno);
  return {};
}

}  // namespace parcelo::app
