/*
 * Implements the FileSystem interface with POSIX and Linux system calls through one stateless Disk
 * object, and builds a cross-file-system move from its methods. Each method returns an Error whose
 * message names the operation and the path, with errno mapped to an ErrorCode, so callers can
 * branch on cross-device, exists, not-found, busy or unsupported. MoveFile tries Rename first.
 * Only on kCrossDevice does CopyAcross copy into an exclusively named temporary entry beside the
 * target, flush it, rename it into place without replacing anything, and flush the folder before
 * the source is removed. TemporaryCopyMaker reads those temporary names back to the process that
 * made them.
 */
#include "base/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/quote.h"

namespace parcelo {
namespace {

// ENOTDIR counts as not found because a component on the way is not a folder, so the entry cannot
// exist; Exists relies on this and treats both codes alike.
ErrorCode CodeOf(int err) {
  switch (err) {
    case EXDEV:
      return ErrorCode::kCrossDevice;
    case EEXIST:
      return ErrorCode::kExists;
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::kNotFound;
    default:
      return ErrorCode::kOther;
  }
}

// Messages read "OP PATH: cause", e.g. "fsync /d/a: Bad file descriptor"; the code comes from the
// same errno that gave the text.
Error SysError(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, strerror(err)), CodeOf(err));
}

// Device and inode name the entry, while size and the nanosecond modification time tell whether it
// changed, so the defaulted == compares all five fields.
FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

class Disk : public FileSystem {
 public:
  Error Open(const std::string& path, UniqueFd* fd) override {
    if (Error e = CheckPath("open", path)) return e;
    // O_NOCTTY keeps a terminal from becoming the controlling one; without O_NONBLOCK, opening a
    // FIFO waits for a writer.
    fd->Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd->get() < 0) return SysError("open", path, errno);
    return {};
  }

  Error OpenForAppending(const std::string& path, mode_t mode,
                         UniqueFd* fd) override {
    if (Error e = CheckPath("open", path)) return e;
    // O_APPEND puts every write at the current end, even when another process appends in between.
    fd->Reset(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
    if (fd->get() < 0) return SysError("open", path, errno);
    return {};
  }

  Error Read(int fd, const std::string& path, char* buf, size_t cap,
             size_t* n) override {
    *n = 0;
    for (;;) {
      ssize_t got = read(fd, buf, cap);
      // Only EINTR is retried; a short count is returned as it is, so callers loop. With `cap` 0
      // the result is 0, the same as at the end.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SysError("read", path, errno);
      *n = static_cast<size_t>(got);
      return {};
    }
  }

  Error Stat(int fd, const std::string& path, FileIdentity* id,
             mode_t* mode) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return SysError("stat", path, errno);
    *id = IdentityOf(st);
    *mode = st.st_mode;
    return {};
  }

  Error Position(int fd, const std::string& path,
                 std::uint64_t* offset) override {
    // Seeking by 0 from the current position reports it without moving it; a pipe fails here with
    // ESPIPE.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return SysError("seek", path, errno);
    *offset = static_cast<std::uint64_t>(pos);
    return {};
  }

  Error ListFolder(const std::string& path,
                   std::vector<FolderEntry>* entries) override {
    // Cleared first, so a listing never mixes with what the vector held before the call.
    entries->clear();
    if (Error e = CheckPath("open", path)) return e;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return SysError("open", path, errno);
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on error, so errno is reset each round and only
      // errno tells the two apart.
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
    // std::string compares its chars like memcmp, which gives the byte order the interface
    // promises.
    std::sort(names.begin(), names.end());
    // Names are examined relative to the open folder, so a rename of `path` in the meantime cannot
    // redirect them.
    int dfd = dirfd(dir);
    for (std::string& name : names) {
      struct stat st;
      if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry removed between readdir and fstatat is skipped rather than failing the whole
        // listing.
        if (errno == ENOENT) continue;
        int err = errno;
        closedir(dir);
        return SysError("lstat", path + "/" + name, err);
      }
      // The name is moved out because `names` is not used after this loop.
      entries->push_back({std::move(name), S_ISDIR(st.st_mode),
                          S_ISREG(st.st_mode),
                          static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_ctim.tv_sec),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    }
    closedir(dir);
    return {};
  }

  Error LockFolder(const std::string& path, UniqueFd* lock) override {
    if (Error e = CheckPath("open", path)) return e;
    // The descriptor moves to `*lock` only on success, so a failed call leaves `*lock` untouched.
    // LOCK_NB makes a held lock fail at once instead of waiting.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return SysError("open", path, errno);
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      // EWOULDBLOCK means another holder has the lock; any other failure is reported as the file
      // system being unable to lock.
      return Error(
          fmt::format("flock {}: {}", path, strerror(err)),
          err == EWOULDBLOCK ? ErrorCode::kBusy : ErrorCode::kUnsupported);
    }
    *lock = std::move(fd);
    return {};
  }

  Error OpenForReading(const std::string& path, UniqueFd* fd,
                       FileIdentity* id) override {
    if (Error e = CheckPath("open", path)) return e;
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    UniqueFd f(
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (f.get() < 0) return SysError("open", path, errno);
    struct stat st;
    if (fstat(f.get(), &st) != 0) return SysError("stat", path, errno);
    // A FIFO, socket or device could block a read for ever or never end.
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    int flags = fcntl(f.get(), F_GETFL);
    // Blocking reads are restored once the entry is known to be a regular file. If F_GETFL fails,
    // the descriptor stays non-blocking.
    if (flags >= 0) fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
    *id = IdentityOf(st);
    *fd = std::move(f);
    return {};
  }

  Error ProbeWriters(int fd, const std::string& path) override {
    // A read lease is refused while any process has the file open for
    // writing. It is let go at once: held, it would make the next writer's
    // open wait for this run, and its break signal would need handling.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      return {};
    }
    const int err = errno;
    // A writer shows as EAGAIN or EBUSY; any other refusal, such as EACCES for a file owned by
    // someone else, means the question cannot be answered here.
    if (err == EAGAIN || err == EBUSY) {
      return Error(fmt::format("{} is open for writing", path),
                   ErrorCode::kBusy);
    }
    return Error(fmt::format("lease {}: {}", path, strerror(err)),
                 ErrorCode::kUnsupported);
  }

  Error Identify(const std::string& path, FileIdentity* id) override {
    if (Error e = CheckPath("stat", path)) return e;
    struct stat st;
    // stat follows links, as an open would.
    if (stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
    *id = IdentityOf(st);
    return {};
  }

  Error SameContents(int fd, const std::string& fd_path,
                     const std::string& path, bool* same) override {
    *same = false;
    if (Error e = CheckPath("open", path)) return e;
    // Neither a link nor a device is a copy, and a device is not opened.
    struct stat entry;
    // The entry is checked without following links. The open below adds O_NOFOLLOW and O_NONBLOCK,
    // and `b` is checked again, so an entry swapped for a link or a FIFO in between is neither
    // followed nor waited on.
    if (lstat(path.c_str(), &entry) != 0) return SysError("lstat", path, errno);
    if (!S_ISREG(entry.st_mode)) return {};
    UniqueFd other(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NONBLOCK | O_NOFOLLOW));
    if (other.get() < 0) return SysError("open", path, errno);
    struct stat a, b;
    if (fstat(fd, &a) != 0) return SysError("stat", fd_path, errno);
    if (fstat(other.get(), &b) != 0) return SysError("stat", path, errno);
    // Different sizes settle the answer without reading a byte. The same device and inode mean the
    // very same file, not a copy of it.
    if (!S_ISREG(b.st_mode) || a.st_size != b.st_size ||
        (a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
      return {};
    }
    std::vector<char> mine(kCompareChunk), theirs(kCompareChunk);
    // Example: a 150 KiB file compares chunks of 64, 64 and 22 KiB, and the short third chunk ends
    // the loop. At exactly 128 KiB, a third round reads 0 and 0 bytes, which compare equal and end
    // the loop.
    for (off_t at = 0;;) {
      size_t n = 0, m = 0;
      if (Error e = ReadFully(fd, fd_path, at, mine.data(), &n)) return e;
      if (Error e = ReadFully(other.get(), path, at, theirs.data(), &m)) {
        return e;
      }
      if (n != m || memcmp(mine.data(), theirs.data(), n) != 0) return {};
      if (n < kCompareChunk) break;
      at += static_cast<off_t>(n);
    }
    *same = true;
    return {};
  }

  Error Exists(const std::string& path, bool* exists) override {
    *exists = false;
    if (Error e = CheckPath("lstat", path)) return e;
    struct stat st;
    // lstat makes a dangling link count as existing.
    if (lstat(path.c_str(), &st) == 0) {
      *exists = true;
      return {};
    }
    // ENOTDIR (a parent is a file) means missing, as ENOENT does; any other failure is reported.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return SysError("lstat", path, errno);
  }

  Error CheckWritableFolder(const std::string& path) override {
    if (Error e = CheckPath("stat", path)) return e;
    struct stat st;
    // stat follows links, so a link to a folder passes.
    if (stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
    if (!S_ISDIR(st.st_mode)) {
      return Error(fmt::format("{} is not a folder", Quote(path)));
    }
    // The process's own rights decide, and a read-only mount refuses
    // whatever the bits say.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return Error(fmt::format("cannot write in folder {}: {}", Quote(path),
                               strerror(errno)));
    }
    return {};
  }

  Error MakeFolders(const std::string& path) override {
    if (Error e = CheckPath("mkdir", path)) return e;
    return MakeFoldersFrom(path);
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (Error e = CheckPath("rename", from)) return e;
    if (Error e = CheckPath("rename", to)) return e;
    // RENAME_NOREPLACE refuses an existing target in the same step with EEXIST, mapped to kExists.
    // EXDEV becomes kCrossDevice, the case MoveFile waits for.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return {};
    }
    int err = errno;
    // Only these errors mean the flag itself is not supported; every other error, EXDEV included,
    // is returned as it is.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
      return SysError("rename", from, err);
    }
    // The file system cannot refuse a replacement by itself: a hard link
    // fails when the target exists.
    if (link(from.c_str(), to.c_str()) != 0) {
      return SysError("link", from, errno);
    }
    if (unlink(from.c_str()) != 0) {
      int unlink_err = errno;
      // The source could not be unlinked, so the new link is taken away again and only the source
      // remains.
      unlink(to.c_str());
      return SysError("unlink", from, unlink_err);
    }
    return {};
  }

  Error Replace(const std::string& from, const std::string& to) override {
    if (Error e = CheckPath("rename", from)) return e;
    if (Error e = CheckPath("rename", to)) return e;
    // rename(2) replaces the target in one step, so readers see either the old file or the new
    // one.
    if (rename(from.c_str(), to.c_str()) != 0) {
      return SysError("rename", from, errno);
    }
    return {};
  }

  Error Write(int fd, const std::string& path, std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("write", path, errno);
      // Short writes are continued from where they stopped until nothing is left.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Error Remove(const std::string& path) override {
    if (Error e = CheckPath("remove", path)) return e;
    // unlink removes a link itself and fails on a folder.
    if (unlink(path.c_str()) != 0) return SysError("remove", path, errno);
    return {};
  }

  Error CreateExclusive(const std::string& path, mode_t mode,
                        UniqueFd* fd) override {
    if (Error e = CheckPath("open", path)) return e;
    // O_EXCL with O_NOFOLLOW fails with EEXIST even on a dangling link, so nothing is ever created
    // through a link. `mode` is reduced by the umask.
    UniqueFd f(open(path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    mode));
    if (f.get() < 0) return SysError("open", path, errno);
    *fd = std::move(f);
    return {};
  }

  Error CopyContents(int from, const std::string& from_path, int to,
                     const std::string& to_path) override {
    struct stat st;
    // The source is examined before copying, so the mode and times given to `to` are the ones it
    // had at the start.
    if (fstat(from, &st) != 0) return SysError("stat", from_path, errno);
    if (Error e = CopyBytes(from, from_path, to, to_path)) return e;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // fchmod is not reduced by the umask.
    if (fchmod(to, st.st_mode & 07777) != 0) {
      return SysError("chmod", to_path, errno);
    }
    // Times are set last because the writes above would otherwise update the copy's modification
    // time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(to, times) != 0) return SysError("utimes", to_path, errno);
    return {};
  }

  Error SetMode(int fd, const std::string& path, mode_t mode) override {
    if (fchmod(fd, mode) != 0) return SysError("chmod", path, errno);
    return {};
  }

  Error SyncFile(int fd, const std::string& path) override {
    if (fsync(fd) != 0) return SysError("fsync", path, errno);
    return {};
  }

  Error SyncFolder(const std::string& path) override {
    if (Error e = CheckPath("open", path)) return e;
    return SyncFolderAt(path);
  }

  Error LockFile(const std::string& path, std::chrono::milliseconds wait,
                 Interrupts& interrupts, UniqueFd* lock) override {
    if (Error e = CheckPath("open", path)) return e;
    UniqueFd fd(
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0) return SysError("open", path, errno);
    // The deadline uses the steady clock, so changes to the wall clock neither shorten nor stretch
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return SysError("lock", path, errno);
      }
      // The interrupt is checked before the deadline, so a pending signal wins over a timeout.
      if (Error e = interrupts.Check()) return e;
      if (std::chrono::steady_clock::now() >= deadline) {
        // The wait is rounded up in the message: 1500 ms reads "longer than 2 s".
        return Error(
            fmt::format("lock {}: another run has held it for "
                        "longer than {} s",
                        path,
                        std::chrono::ceil<std::chrono::seconds>(wait).count()),
            ErrorCode::kBusy);
      }
      // Sleeps a little, waking at once for a signal.
      struct pollfd p = {interrupt::WakeFd(), POLLIN, 0};
      // Without a wake descriptor, poll on no descriptors is a plain 50 ms sleep. The byte a
      // signal writes is not read here, so the next Check reports the signal.
      poll(&p, p.fd >= 0 ? 1 : 0, 50);
    }
    *lock = std::move(fd);
    return {};
  }

  Error KeepOwner(int fd, const std::string& path,
                  const std::string& model) override {
    // Only root may give a file to another owner; for anyone else the call succeeds without doing
    // anything.
    if (geteuid() != 0) return {};
    struct stat st;
    if (stat(model.c_str(), &st) != 0) return SysError("stat", model, errno);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      return SysError("chown", path, errno);
    }
    return {};
  }

 private:
  // Example: "a/b/c/" drops its trailing slash, then "c", then the slash before it, so "a/b" is
  // made first by recursion. For "/x" nothing is left and "/" is flushed; for "x", "." is flushed.
  static Error MakeFoldersFrom(const std::string& path) {
    // An empty path reports ENOENT, the error mkdir itself gives.
    if (path.empty()) return SysError("mkdir", path, ENOENT);
    struct stat st;
    // stat follows links, so a link to a folder counts as already made.
    if (stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return SysError("mkdir", path, ENOTDIR);
    }
    // Make the parent first, skipping trailing slashes and the last element.
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    while (end > 0 && path[end - 1] != '/') --end;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end > 0) {
      if (Error e = MakeFoldersFrom(path.substr(0, end))) return e;
    }
    if (mkdir(path.c_str(), 0750) != 0) {
      int err = errno;
      // Someone else may have made it meanwhile.
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return SysError("mkdir", path, err);
    }
    // The new entry reaches the disk before anything is moved into it.
    return SyncFolderAt(end > 0 ? path.substr(0, end)
                                : std::string(path[0] == '/' ? "/" : "."));
  }

  static Error SyncFolderAt(const std::string& path) {
    // A folder's entries reach the disk through an fsync on a read-only descriptor of the folder
    // itself.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return SysError("open", path, errno);
    if (fsync(fd.get()) != 0) return SysError("fsync", path, errno);
    return {};
  }

  static constexpr size_t kCompareChunk = 64 * 1024;

  // Reads `kCompareChunk` bytes at `at`, fewer only at the end of the file.
  static Error ReadFully(int fd, const std::string& path, off_t at, char* buf,
                         size_t* n) {
    *n = 0;
    // pread at an explicit offset leaves the descriptor's position as it was; short reads add up
    // until the chunk is full or the file ends.
    while (*n < kCompareChunk) {
      ssize_t r =
          pread(fd, buf + *n, kCompareChunk - *n, at + static_cast<off_t>(*n));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return SysError("read", path, errno);
      if (r == 0) break;
      *n += static_cast<size_t>(r);
    }
    return {};
  }

  // Any size works; a bounded one keeps each call short.
  static constexpr size_t kLargestCopyCall = size_t{1} << 30;

  static Error CopyBytes(int from, const std::string& from_path, int to,
                         const std::string& to_path) {
    // The kernel copies without a trip through this process where it can.
    for (;;) {
      // Null offsets make copy_file_range copy from each descriptor's current position and advance
      // both.
      ssize_t n =
          copy_file_range(from, nullptr, to, nullptr, kLargestCopyCall, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between these two files. Because both positions
      // have advanced by what was already copied, the loop below goes on from there.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
          errno == EOPNOTSUPP) {
        break;
      }
      return SysError("copy", fmt::format("{} to {}", from_path, to_path),
                      errno);
    }
    std::vector<char> buf(128 * 1024);
    for (;;) {
      ssize_t n = read(from, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("read", from_path, errno);
      if (n == 0) return {};
      // Short writes continue from where they stopped within the same buffer.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return SysError("write", to_path, errno);
        done += w;
      }
    }
  }
};

// Together these give temporary names such as ".parcelo-4242-7.tmp", the form TemporaryCopyMaker
// accepts.
constexpr std::string_view kCopyPrefix = ".parcelo-";
constexpr std::string_view kCopySuffix = ".tmp";
// Attempts at a free name for the copy; N in the name counts them.
constexpr int kCopyNameAttempts = 100;

// Whether `s` is a decimal number without leading zeros, at most `max`.
bool IsNumber(std::string_view s, long max, long* value) {
  // A leading zero is refused so each value has only one spelling; "0" alone passes. Example: "07"
  // fails, and "100" fails against a `max` of 99.
  if (s.empty() || s.size() > 10 || (s[0] == '0' && s.size() > 1)) {
    return false;
  }
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// Copies `from` into a new entry beside `to`, flushed to the disk, and
// gives it the final name; on failure nothing of the copy is left.
Error CopyAcross(FileSystem& fs, const std::string& from,
                 const std::string& to) {
  UniqueFd source;
  FileIdentity id;
  // Opening through OpenForReading refuses anything but a regular file before any copy entry is
  // made.
  if (Error e = fs.OpenForReading(from, &source, &id)) return e;
  const std::string folder = FolderOf(to);
  std::string temp;
  UniqueFd copy;
  for (int attempt = 0;; ++attempt) {
    temp = fmt::format("{}/{}{}-{}{}", folder, kCopyPrefix, getpid(), attempt,
                       kCopySuffix);
    Error e = fs.CreateExclusive(temp, 0600, &copy);
    if (!e) break;
    // Only a name that is taken leads to a new try. After ".parcelo-PID-99.tmp" is taken too, that
    // last kExists error is returned.
    if (!e.Is(ErrorCode::kExists) || attempt == kCopyNameAttempts - 1) {
      return e;
    }
  }
  Error e = fs.CopyContents(source.get(), from, copy.get(), temp);
  if (!e) e = fs.SyncFile(copy.get(), temp);
  // The copy is closed whether or not copying and flushing succeeded, before the entry is renamed
  // or removed.
  copy.Reset();
  // Rename never replaces, so an entry that appeared at `to` during the copy is kept and the
  // temporary copy is removed.
  if (!e) e = fs.Rename(temp, to);
  if (e) {
    fs.Remove(temp).Ignore();
    return e;
  }
  if (Error synced = fs.SyncFolder(folder)) {
    // A folder flush that fails undoes the move, so the source stays the only copy.
    fs.Remove(to).Ignore();
    return synced;
  }
  return {};
}

}  // namespace

// Example: ".parcelo-4242-7.tmp" gives 4242. ".parcelo-4242-100.tmp" gives 0 because 100 exceeds
// the last attempt number, and ".parcelo-0-1.tmp" gives 0 because 0 is the answer for "not a
// copy". The first dash splits the name, so "4242-7-1" fails.
long TemporaryCopyMaker(std::string_view name) {
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return 0;
  name.remove_prefix(kCopyPrefix.size());
  name.remove_suffix(kCopySuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return 0;
  long pid = 0, attempt = 0;
  if (!IsNumber(name.substr(0, dash), INT_MAX, &pid) || pid == 0 ||
      !IsNumber(name.substr(dash + 1), kCopyNameAttempts - 1, &attempt)) {
    return 0;
  }
  return pid;
}

FileSystem& DiskFileSystem() {
  // A function-local static is built once, on the first call, and C++ makes that initialisation
  // thread-safe.
  static Disk disk;
  return disk;
}

Error MoveFile(FileSystem& fs, const std::string& from, const std::string& to) {
  Error e = fs.Rename(from, to);
  // Success and every error other than kCrossDevice are returned as Rename gave them.
  if (!e.Is(ErrorCode::kCrossDevice)) return e;
  if (Error copy = CopyAcross(fs, from, to)) return copy;
  if (Error removed = fs.Remove(from)) {
    // Keep one file only, the one that will be mailed again.
    fs.Remove(to).Ignore();
    return removed;
  }
  // The move has happened; a failed flush of the source folder cannot undo
  // it.
  fs.SyncFolder(FolderOf(from)).Ignore();
  return {};
}

}  // namespace parcelo
