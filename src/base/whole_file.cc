/*
 * Two ways of replacing a file through the FileSystem interface. WriteFileAtomically clears and
 * reuses a fixed ".NAME.new" temporary, while CreateTemporaryBeside draws a random name and
 * retries on a clash. CommitTemporary writes, syncs, closes, renames and then syncs the folder.
 * IsTemporaryOf recognises the random names by prefix, length and alphabet.
 */
#include "base/whole_file.h"

#include "base/paths.h"

namespace parcelo {
namespace {

// 62 characters chosen by byte modulo 62, so the first eight (256 mod 62 = 8) come up slightly
// more often.
constexpr std::string_view kSuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
// Caps the retries on name clashes; after the last attempt the kExists error is returned.
constexpr int kTemporaryNameAttempts = 100;

// ".NAME." before the suffix of the temporary files beside `path`.
std::string TemporaryPrefix(const std::string& path) {
  return "." + BaseName(path) + ".";
}

}  // namespace

Error CommitTemporary(FileSystem& fs, UniqueFd* fd, const std::string& temp,
                      const std::string& path, std::string_view data) {
  Error e = fs.Write(fd->get(), temp, data);
  if (!e) e = fs.SyncFile(fd->get(), temp);
  // Closed before the rename, on the failure path as well as on success.
  fd->Reset();
  if (!e) e = fs.Replace(temp, path);
  if (e) {
    // The removal's own error is ignored so that the first failure is the one reported.
    fs.Remove(temp).Ignore();
    return e;
  }
  // The folder sync makes the rename durable; when it fails, `path` already holds `data`.
  return fs.SyncFolder(FolderOf(path));
}

Error CreateTemporaryBeside(FileSystem& fs, RandomSource& random,
                            const std::string& path, std::string* temp,
                            UniqueFd* fd) {
  Error e;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    unsigned char bytes[kSuffixLength];
    if (Error r = random.Fill(bytes, sizeof bytes)) return r;
    std::string suffix;
    for (unsigned char b : bytes) {
      suffix += kSuffixCharacters[b % kSuffixCharacters.size()];
    }
    *temp = JoinPath(FolderOf(path), TemporaryPrefix(path) + suffix);
    e = fs.CreateExclusive(*temp, 0600, fd);
    // Success, or any error other than an existing name, ends the loop at once.
    if (!e.Is(ErrorCode::kExists)) return e;
  }
  return e;
}

bool IsTemporaryOf(const std::string& path, std::string_view name) {
  const std::string prefix = TemporaryPrefix(path);
  // For "out/a.pdf" the name must be ".a.pdf." plus exactly six suffix characters, 13 in all.
  if (name.size() != prefix.size() + kSuffixLength ||
      !name.starts_with(prefix)) {
    return false;
  }
  return name.substr(prefix.size()).find_first_not_of(kSuffixCharacters) ==
         std::string_view::npos;
}

std::string AtomicWriteTemporary(const std::string& path) {
  const std::string name = BaseName(path);
  // A hidden name keeps its single dot: "a.txt" gives ".a.txt.new", and ".rc" gives ".rc.new".
  return JoinPath(FolderOf(path),
                  (name.starts_with('.') ? "" : ".") + name + ".new");
}

Error WriteFileAtomically(FileSystem& fs, const std::string& path,
                          std::string_view data, mode_t mode) {
  const std::string temp = AtomicWriteTemporary(path);
  // A leftover temporary would make CreateExclusive fail, so it is removed first; "not found" is
  // expected, and any other error stops here.
  if (Error e = fs.Remove(temp); e && !e.Is(ErrorCode::kNotFound)) return e;
  UniqueFd fd;
  if (Error e = fs.CreateExclusive(temp, mode, &fd)) return e;
  return CommitTemporary(fs, &fd, temp, path, data);
}

}  // namespace parcelo
