#include "oauth/state_file.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/process_identity.h"
#include "base/quote.h"
#include "base/read_file.h"

namespace parcelo::oauth {
namespace {

constexpr size_t kMaxStateFile = 256 * 1024;
// The characters of a new state file's random suffix, as mkstemp(3) uses.
constexpr std::string_view kSuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;

// ".NAME." before the suffix of the new files beside `path`.
std::string TemporaryPrefix(const std::string& path) {
  return "." + BaseName(path) + ".";
}

bool IsTemporaryOf(const std::string& path, std::string_view name) {
  std::string prefix = TemporaryPrefix(path);
  if (name.size() != prefix.size() + kSuffixLength ||
      !name.starts_with(prefix)) {
    return false;
  }
  return name.substr(prefix.size()).find_first_not_of(kSuffixCharacters) ==
         std::string_view::npos;
}

// A new file ".NAME.XXXXXX" beside `path`, mode 0600.
Error CreateTemporary(Env& env, const std::string& path, std::string* temp,
                      UniqueFd* fd) {
  Error e;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[kSuffixLength];
    if (Error r = env.random->Fill(bytes, sizeof bytes)) return r;
    std::string suffix;
    for (unsigned char b : bytes) {
      suffix += kSuffixCharacters[b % kSuffixCharacters.size()];
    }
    *temp = JoinPath(FolderOf(path), TemporaryPrefix(path) + suffix);
    e = env.fs->CreateExclusive(*temp, 0600, fd);
    if (!e.Is(ErrorCode::kExists)) return e;
  }
  return e;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Error ReadState(FileSystem& fs, const std::string& path, State* state) {
  *state = State();
  UniqueFd fd;
  if (Error e = fs.Open(path, &fd)) {
    // None yet: the first run makes it.
    if (e.Is(ErrorCode::kNotFound)) return {};
    return Error(fmt::format("{}; {}", e, StateFileFix(path)));
  }
  std::string text;
  if (Error e = ReadAll(fs, fd.get(), path, &text, kMaxStateFile)) return e;
  if (text.empty()) return {};  // made by hand, or by touch
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error(fmt::format(
        "{} is not a state file parcelo wrote; move it away (the next run "
        "starts anew from refresh_token_file)",
        Quote(path)));
  }
  auto text_of = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
  };
  state->owner = text_of("owner");
  state->access_token = text_of("access_token");
  state->refresh_token = text_of("refresh_token");
  state->seed_sha256 = text_of("refresh_token_file_sha256");
  if (auto it = doc.find("expires_at");
      it != doc.end() && it->is_number_integer()) {
    state->expires_at = it->get<int64_t>();
  }
  return {};
}

Error WriteState(Env& env, const std::string& path, const State& state) {
  nlohmann::json doc = nlohmann::json::object();
  doc["owner"] = state.owner;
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
  std::string folder = FolderOf(path);
  std::string temp;
  UniqueFd fd;
  if (Error e = CreateTemporary(env, path, &temp, &fd)) return e;
  bool replaces = false;
  if (Error e = fs.Exists(path, &replaces)) replaces = false;
  Error e = fs.KeepOwner(fd.get(), temp, replaces ? path : folder);
  if (!e) e = fs.Write(fd.get(), temp, text);
  if (!e) e = fs.SyncFile(fd.get(), temp);
  fd.Reset();
  if (!e) e = fs.Replace(temp, path);
  if (e) {
    fs.Remove(temp).Ignore();
    return e;
  }
  return fs.SyncFolder(folder);
}

Error LockState(Env& env, const std::string& path,
                std::chrono::milliseconds wait, UniqueFd* lock) {
  std::string name = path + ".lock";
  bool existed = true;
  if (env.fs->Exists(name, &existed)) existed = true;
  UniqueFd fd;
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
    if (!entry.is_regular || entry.changed_sec >= since ||
        !IsTemporaryOf(path, entry.name)) {
      continue;
    }
    if (Error e = fs.Remove(JoinPath(folder, entry.name))) return e;
    removed->push_back(entry.name);
  }
  return {};
}

std::string StateFileFix(const std::string& path) {
  std::string folder = FolderOf(path);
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
