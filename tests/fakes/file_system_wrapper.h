/*
 * Gives test file systems a base that passes every FileSystem call, with the same arguments and
 * result, to a target that is the real disk unless another is given. A fault-injecting subclass
 * overrides only the call it wants to break and calls the base version from there when it is not
 * failing. Every other call keeps the target's behaviour, and the subclass need not restate the
 * whole interface.
 */
#ifndef PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_
#define PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"

namespace parcelo::testing {

// Passes every call to another file system; a test overrides the one call
// whose fault it wants to inject.
class FileSystemWrapper : public FileSystem {
 public:
  // The wrapper never deletes its target, so the target must outlive it; the default is the shared
  // disk file system.
  explicit FileSystemWrapper(FileSystem* target = &DiskFileSystem())
      : target_(target) {}

  Error Open(const std::string& path, UniqueFd* fd) override {
    return target_->Open(path, fd);
  }
  Error OpenForAppending(const std::string& path, mode_t mode,
                         UniqueFd* fd) override {
    return target_->OpenForAppending(path, mode, fd);
  }
  // buf, cap and n go through untouched, so only the target decides how many bytes land in *n.
  Error Read(int fd, const std::string& path, char* buf, size_t cap,
             size_t* n) override {
    return target_->Read(fd, path, buf, cap, n);
  }
  Error Stat(int fd, const std::string& path, FileIdentity* id,
             mode_t* mode) override {
    return target_->Stat(fd, path, id, mode);
  }
  Error Position(int fd, const std::string& path,
                 std::uint64_t* offset) override {
    return target_->Position(fd, path, offset);
  }
  Error ListFolder(const std::string& path,
                   std::vector<FolderEntry>* entries) override {
    return target_->ListFolder(path, entries);
  }
  Error LockFolder(const std::string& path, UniqueFd* lock) override {
    return target_->LockFolder(path, lock);
  }
  Error OpenForReading(const std::string& path, UniqueFd* fd,
                       FileIdentity* id) override {
    return target_->OpenForReading(path, fd, id);
  }
  Error ProbeWriters(int fd, const std::string& path) override {
    return target_->ProbeWriters(fd, path);
  }
  Error Identify(const std::string& path, FileIdentity* id) override {
    return target_->Identify(path, id);
  }
  Error SameContents(int fd, const std::string& fd_path,
                     const std::string& path, bool* same) override {
    return target_->SameContents(fd, fd_path, path, same);
  }
  Error Exists(const std::string& path, bool* exists) override {
    return target_->Exists(path, exists);
  }
  Error CheckWritableFolder(const std::string& path) override {
    return target_->CheckWritableFolder(path);
  }
  Error MakeFolders(const std::string& path) override {
    return target_->MakeFolders(path);
  }
  Error Rename(const std::string& from, const std::string& to) override {
    return target_->Rename(from, to);
  }
  // Rename and Replace forward separately, so a subclass can fail one while the other keeps
  // working, as FailingWholeWrites does with Replace.
  Error Replace(const std::string& from, const std::string& to) override {
    return target_->Replace(from, to);
  }
  Error Write(int fd, const std::string& path, std::string_view data) override {
    return target_->Write(fd, path, data);
  }
  Error Remove(const std::string& path) override {
    return target_->Remove(path);
  }
  Error CreateExclusive(const std::string& path, mode_t mode,
                        UniqueFd* fd) override {
    return target_->CreateExclusive(path, mode, fd);
  }
  Error CopyContents(int from, const std::string& from_path, int to,
                     const std::string& to_path) override {
    return target_->CopyContents(from, from_path, to, to_path);
  }
  Error SetMode(int fd, const std::string& path, mode_t mode) override {
    return target_->SetMode(fd, path, mode);
  }
  Error SyncFile(int fd, const std::string& path) override {
    return target_->SyncFile(fd, path);
  }
  Error SyncFolder(const std::string& path) override {
    return target_->SyncFolder(path);
  }
  // The caller's Interrupts goes on by reference, so the target's wait sees the same interrupt
  // state, for example a FakeInterrupts in which a test raises a signal.
  Error LockFile(const std::string& path, std::chrono::milliseconds wait,
                 Interrupts& interrupts, UniqueFd* lock) override {
    return target_->LockFile(path, wait, interrupts, lock);
  }
  Error KeepOwner(int fd, const std::string& path,
                  const std::string& model) override {
    return target_->KeepOwner(fd, path, model);
  }

 private:
  // Not owned; every forwarding call dereferences it, so it must not be null.
  FileSystem* target_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_
