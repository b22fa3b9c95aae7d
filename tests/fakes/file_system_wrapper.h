#ifndef PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_
#define PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_

#include <string>
#include <vector>

#include "app/file_system.h"

namespace parcelo::testing {

// Passes every call to another file system; a test overrides the one call
// whose fault it wants to inject.
class FileSystemWrapper : public app::FileSystem {
 public:
  explicit FileSystemWrapper(app::FileSystem* target = &app::DiskFileSystem())
      : target_(target) {}

  Error ListFolder(const std::string& path,
                   std::vector<app::FolderEntry>* entries) override {
    return target_->ListFolder(path, entries);
  }
  Error LockFolder(const std::string& path, UniqueFd* lock) override {
    return target_->LockFolder(path, lock);
  }
  Error OpenForReading(const std::string& path, UniqueFd* fd,
                       app::FileIdentity* id) override {
    return target_->OpenForReading(path, fd, id);
  }
  Error Identify(const std::string& path, app::FileIdentity* id) override {
    return target_->Identify(path, id);
  }
  Error SameContents(int fd, const std::string& path, bool* same) override {
    return target_->SameContents(fd, path, same);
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
  Error Remove(const std::string& path) override {
    return target_->Remove(path);
  }
  Error CreateExclusive(const std::string& path, mode_t mode,
                        UniqueFd* fd) override {
    return target_->CreateExclusive(path, mode, fd);
  }
  Error CopyContents(int from, int to) override {
    return target_->CopyContents(from, to);
  }
  Error SyncFile(int fd) override { return target_->SyncFile(fd); }
  Error SyncFolder(const std::string& path) override {
    return target_->SyncFolder(path);
  }

 private:
  app::FileSystem* target_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FILE_SYSTEM_WRAPPER_H_
