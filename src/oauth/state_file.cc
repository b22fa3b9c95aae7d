/*
 * Keeps OAuth state between runs as one small JSON object on disk, and guards it for runs that
 * share it. ReadState turns a missing or empty file into an empty State and refuses anything that
 * is not a JSON object. WriteState builds the JSON and puts it in a temporary file beside the
 * target, which CommitTemporary then puts in place. LockState takes the "PATH.lock" file beside
 * the state file, and RemoveStaleTemporaries deletes temporaries older than a given time. The lock
 * is what keeps reads, writes and sweeps by different runs from interleaving.
 */
#include "oauth/state_file.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/process_identity.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "base/whole_file.h"

namespace parcelo::oauth {
namespace {

// Most bytes ReadAll accepts for the state file: 262,144.
constexpr size_t kMaxStateFile = 256 * 1024;

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  // Each digest byte becomes two lower-case hex digits, so the 32-byte SHA-256 digest gives a
  // 64-character string.
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The state is reset first, so that every early success return (no file, empty file) leaves the
// caller an empty State.
Error ReadState(FileSystem& fs, const std::string& path, State* state) {
  *state = State();
  UniqueFd fd;
  if (Error e = fs.Open(path, &fd)) {
    // None yet: the first run makes it.
    if (e.Is(ErrorCode::kNotFound)) return {};
    // Any other open failure, such as a denied permission, gets the StateFileFix advice appended.
    return Error(fmt::format("{}; {}", e, StateFileFix(path)));
  }
  std::string text;
  if (Error e = ReadAll(fs, fd.get(), path, &text, kMaxStateFile)) return e;
  if (text.empty()) return {};  // made by hand, or by touch
  // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing, which
  // the check below turns into an error.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error(fmt::format(
        "{} is not a state file parcelo wrote; move it away (the next run "
        "starts anew from refresh_token_file)",
        Quote(path)));
  }
  // A key that is missing or not a string reads as "", so a mistyped field empties that field
  // rather than failing the read.
  auto text_of = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
  };
  state->owner = text_of("owner");
  state->access_token = text_of("access_token");
  state->refresh_token = text_of("refresh_token");
  state->seed_sha256 = text_of("refresh_token_file_sha256");
  // A missing or non-integer expires_at stays 0, which Token() treats as long expired.
  if (auto it = doc.find("expires_at");
      it != doc.end() && it->is_number_integer()) {
    state->expires_at = it->get<int64_t>();
  }
  return {};
}

Error WriteState(Env& env, const std::string& path, const State& state) {
  nlohmann::json doc = nlohmann::json::object();
  doc["owner"] = state.owner;
  // The token and its expiry are written together; without a token expires_at is left out and
  // reads back as 0.
  if (!state.access_token.empty()) {
    doc["access_token"] = state.access_token;
    doc["expires_at"] = state.expires_at;
  }
  if (!state.refresh_token.empty()) doc["refresh_token"] = state.refresh_token;
  if (!state.seed_sha256.empty()) {
    doc["refresh_token_file_sha256"] = state.seed_sha256;
  }
  std::string text = doc.dump(2) + "\n";

  FileSystem& fs = *env.fs;
  std::string temp;
  UniqueFd fd;
  if (Error e = CreateTemporaryBeside(fs, *env.random, path, &temp, &fd)) {
    return e;
  }
  bool replaces = false;
  // If Exists fails the file is treated as new, so ownership is copied from the folder instead.
  if (Error e = fs.Exists(path, &replaces)) replaces = false;
  // Ownership is copied from the file being replaced, or from its folder for a first write; on
  // failure the descriptor is closed before the temporary is removed, so nothing is left beside
  // the state file.
  if (Error e =
          fs.KeepOwner(fd.get(), temp, replaces ? path : FolderOf(path))) {
    fd.Reset();
    fs.Remove(temp).Ignore();
    return e;
  }
  return CommitTemporary(fs, &fd, temp, path, text);
}

Error LockState(Env& env, const std::string& path,
                std::chrono::milliseconds wait, UniqueFd* lock) {
  std::string name = path + ".lock";
  // Starts true and stays true when Exists fails, so ownership is changed only on a lock file
  // known to have been missing before this call.
  bool existed = true;
  if (env.fs->Exists(name, &existed)) existed = true;
  UniqueFd fd;
  // Waits up to `wait`; a signal seen through env.interrupts ends the wait early with an error.
  if (Error e = env.fs->LockFile(name, wait, *env.interrupts, &fd)) return e;
  if (!existed) {
    if (Error e = env.fs->KeepOwner(fd.get(), name, FolderOf(path))) return e;
  }
  *lock = std::move(fd);
  return {};
}

Error RemoveStaleTemporaries(FileSystem& fs, const std::string& path,
                             int64_t since, std::vector<std::string>* removed) {
  removed->clear();
  std::string folder = FolderOf(path);
  std::vector<FolderEntry> entries;
  if (Error e = fs.ListFolder(folder, &entries)) return e;
  for (const FolderEntry& entry : entries) {
    // Skips anything that is not a regular file, anything changed at or after `since`, and names
    // that are not temporaries of `path`.
    if (!entry.is_regular || entry.changed_sec >= since ||
        !IsTemporaryOf(path, entry.name)) {
      continue;
    }
    // The first failing removal stops the sweep; `removed` then lists only the files already gone.
    if (Error e = fs.Remove(JoinPath(folder, entry.name))) return e;
    removed->push_back(entry.name);
  }
  return {};
}

std::string StateFileFix(const std::string& path) {
  std::string folder = FolderOf(path);
  // A bare file name gives ".", which would tell the user nothing, so the absolute working folder
  // is named instead.
  if (folder == ".") {
    folder = fmt::format("the working folder {}", Quote(WorkingFolder()));
  } else {
    folder = Quote(folder);
  }
  return fmt::format(
      "user {} cannot write the OAuth state file {} in {}: set "
      "smtp.oauth2.state_file to a file that user may write, or give the "
      "service a StateDirectory=",
      ProcessUserName(), Quote(BaseName(path)), folder);
}

}  // namespace parcelo::oauth
