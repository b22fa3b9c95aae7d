#ifndef PARCELO_BASE_FILE_SYSTEM_H_
#define PARCELO_BASE_FILE_SYSTEM_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/unique_fd.h"

namespace parcelo {

struct FolderEntry {
  std::string name;
  bool is_folder = false;    // the entry itself; links are not followed
  bool is_regular = false;   // a regular file, not a link to one
  std::uint64_t device = 0;  // of the entry itself, too
  std::uint64_t inode = 0;
  std::int64_t changed_sec = 0;   // the last change of contents or attributes
  std::int64_t modified_sec = 0;  // the last change of contents
};

// What makes a file the one that was opened: the same entry with the same
// size and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Every file-system operation of the program: the pass's listing, reading
// and disposal, the configuration, secret and log files, the media-type
// table and the attachments' bytes. Paths that hold a NUL byte fail with
// "invalid argument" instead of being cut short.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` for reading as it is (a pipe too), blocking.
  virtual Error Open(const std::string& path, UniqueFd* fd) = 0;

  // Opens `path` for appending, creating it with permission bits `mode`
  // (less the umask) when it is missing.
  virtual Error OpenForAppending(const std::string& path, mode_t mode,
                                 UniqueFd* fd) = 0;

  // Reads at most `cap` bytes of `fd`, opened as `path`, from its position;
  // `*n` is 0 at the end. Errors read "read PATH: cause".
  virtual Error Read(int fd, const std::string& path, char* buf, size_t cap,
                     size_t* n) = 0;

  // What the open file `fd` (opened as `path`) is now, and its permission
  // bits.
  virtual Error Stat(int fd, const std::string& path, FileIdentity* id,
                     mode_t* mode) = 0;

  // Where the next read of `fd` (opened as `path`) starts.
  virtual Error Position(int fd, const std::string& path,
                         std::uint64_t* offset) = 0;

  // Every entry of `path` but "." and "..", sorted by name in byte order. An
  // entry that vanishes while it is inspected is left out.
  virtual Error ListFolder(const std::string& path,
                           std::vector<FolderEntry>* entries) = 0;

  // Takes an exclusive advisory lock on the folder `path`, held as long as
  // `*lock` stays open. ErrorCode::kBusy when another process holds it,
  // kUnsupported when the file system cannot lock.
  virtual Error LockFolder(const std::string& path, UniqueFd* lock) = 0;

  // Opens a regular file for reading only, never blocking, and tells what
  // it is; anything but a regular file fails with "not a regular file".
  virtual Error OpenForReading(const std::string& path, UniqueFd* fd,
                               FileIdentity* id) = 0;

  // Whether another process has the file open at `fd` (read-only, opened as
  // `path`) open for writing now: ErrorCode::kBusy when one has;
  // kUnsupported when this cannot be told here (a file system without
  // leases, a file this user does not own).
  virtual Error ProbeWriters(int fd, const std::string& path) = 0;

  // What `path` names now, following links as an open does.
  virtual Error Identify(const std::string& path, FileIdentity* id) = 0;

  // Whether the regular file at `path` (not a link) is another file than
  // the one open at `fd` (as `fd_path`) and holds exactly its bytes. Reads
  // `fd` without moving its position.
  virtual Error SameContents(int fd, const std::string& fd_path,
                             const std::string& path, bool* same) = 0;

  // Whether any entry stands at `path` (a link counts, wherever it points).
  virtual Error Exists(const std::string& path, bool* exists) = 0;

  // Succeeds when `path` is a folder in which this process may create
  // entries; else says why ("is not a folder", "cannot write in folder").
  // ErrorCode::kNotFound when it, or a folder above it, is missing.
  virtual Error CheckWritableFolder(const std::string& path) = 0;

  // Creates `path` and its missing parents with mode 0750 (less the umask).
  // Succeeds when it already is a folder. Each folder it makes is flushed
  // into its parent before the call returns, so what moves into it later
  // cannot outlive it on a power loss.
  virtual Error MakeFolders(const std::string& path) = 0;

  // Renames `from` to `to` on one file system, never replacing an entry
  // that stands at `to`. ErrorCode::kCrossDevice across file systems.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;

  // Renames `from` to `to` on one file system, replacing in one step the
  // file that stands at `to`.
  virtual Error Replace(const std::string& from, const std::string& to) = 0;

  // Removes the entry `path` (a link itself, not its target).
  virtual Error Remove(const std::string& path) = 0;

  // Gives the file open at `fd` (as `path`) the permission bits `mode`,
  // whatever the process's file-creation mask.
  virtual Error SetMode(int fd, const std::string& path, mode_t mode) = 0;

  // Creates a new file `path` for writing with permission bits `mode`,
  // failing when anything stands there.
  virtual Error CreateExclusive(const std::string& path, mode_t mode,
                                UniqueFd* fd) = 0;

  // Writes all of `data` to `fd`, opened as `path`. Errors read
  // "write PATH: cause".
  virtual Error Write(int fd, const std::string& path,
                      std::string_view data) = 0;

  // Copies every byte of `from` (open as `from_path`) into `to` (open as
  // `to_path`), then gives `to` the permission bits and times of `from`.
  virtual Error CopyContents(int from, const std::string& from_path, int to,
                             const std::string& to_path) = 0;

  // Flushes a file (open as `path`), or a folder's entries, to the disk.
  virtual Error SyncFile(int fd, const std::string& path) = 0;
  virtual Error SyncFolder(const std::string& path) = 0;

  // Opens the lock file `path` (made with mode 0600 when missing) and
  // waits up to `wait` for an exclusive lock on it, held as long as
  // `*lock` stays open. ErrorCode::kBusy when another process held it all
  // that time; an interrupted error as soon as `interrupts` has one.
  virtual Error LockFile(const std::string& path,
                         std::chrono::milliseconds wait, Interrupts& interrupts,
                         UniqueFd* lock) = 0;

  // When the process runs as root: gives the file open at `fd` (as `path`)
  // the owner and group of `model`, so that the user it belongs to can
  // still replace it. Anyone else cannot give files away: nothing happens.
  virtual Error KeepOwner(int fd, const std::string& path,
                          const std::string& model) = 0;
};

// The operating system's file system; one object for the process, holding
// no state of its own.
FileSystem& DiskFileSystem();

// The process that made the temporary copy named `name` (no folder part),
// or 0 when the name is not exactly one that MoveFile gives its copies.
long TemporaryCopyMaker(std::string_view name);

// Moves `from` to `to` like mv(1), never replacing what stands at `to`:
// a rename on one file system; across file systems a copy into a new
// temporary entry beside `to` (".parcelo-PID-N.tmp"), flushed, given its
// final name, then the source removed. On failure the source stays and no
// copy is left behind.
Error MoveFile(FileSystem& fs, const std::string& from, const std::string& to);

}  // namespace parcelo

#endif  // PARCELO_BASE_FILE_SYSTEM_H_
