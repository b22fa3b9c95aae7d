/*
 * Lets a test make one step of writing a file whole fail. The override for the step that `op`
 * names returns an error worded like the system's. Every other call, and that step when `op` names
 * something else, goes on to the wrapped file system.
 */
#ifndef PARCELO_TESTS_FAKES_FAILING_WHOLE_WRITES_H_
#define PARCELO_TESTS_FAKES_FAILING_WHOLE_WRITES_H_

#include <chrono>
#include <string>
#include <string_view>

#include "tests/fakes/file_system_wrapper.h"

namespace parcelo::testing {

// A file system on which one step of writing a file whole fails: `op` is
// "chmod", "write", "fsync", "rename" or "lock"; any other value fails
// nothing.
class FailingWholeWrites : public FileSystemWrapper {
 public:
  // Read on each call, so a test can change it between steps; an empty or unknown value fails
  // nothing.
  std::string op;

  Error SetMode(int fd, const std::string& path, mode_t mode) override {
    if (op == "chmod") return Error("chmod " + path + ": Read-only");
    return FileSystemWrapper::SetMode(fd, path, mode);
  }
  Error Write(int fd, const std::string& path, std::string_view data) override {
    if (op == "write") return Error("write " + path + ": No space left");
    return FileSystemWrapper::Write(fd, path, data);
  }
  Error SyncFile(int fd, const std::string& path) override {
    if (op == "fsync") return Error("fsync " + path + ": Input/output error");
    return FileSystemWrapper::SyncFile(fd, path);
  }
  // The "rename" fault sits on Replace, not Rename, so a plain Rename still reaches the target.
  Error Replace(const std::string& from, const std::string& to) override {
    if (op == "rename") return Error("rename " + from + ": Read-only");
    return FileSystemWrapper::Replace(from, to);
  }
  Error LockFile(const std::string& path, std::chrono::milliseconds wait,
                 Interrupts& interrupts, UniqueFd* lock) override {
    // Returns before the target is asked, so no lock is taken and `lock` is left as the caller
    // passed it.
    if (op == "lock") return Error("open " + path + ": Permission denied");
    return FileSystemWrapper::LockFile(path, wait, interrupts, lock);
  }
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FAILING_WHOLE_WRITES_H_
