#include "oauth/state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/interrupt.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/read_file.h"

namespace parcelo::oauth {
namespace {

constexpr size_t kMaxStateFile = 256 * 1024;

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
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
    return e.Is(ErrorCode::kNotFound) ? Error() : e;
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

Error WriteState(const std::string& path, const State& state) {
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

  std::string folder = Folder(path);
  std::string temp = JoinPath(folder, "." + BaseName(path) + ".XXXXXX");
  if (Error e = CheckPath("create", temp)) return e;
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) {
    return Error(fmt::format("create {}: {}", temp, strerror(errno)));
  }
  auto fail = [&](const char* op, const std::string& cause) {
    unlink(temp.c_str());
    return Error(fmt::format("{} {}: {}", op, temp, cause));
  };
  if (Error e = WriteAllTo(fd.get(), text)) return fail("write", e.message());
  if (fsync(fd.get()) != 0) return fail("fsync", strerror(errno));
  fd.Reset();
  if (rename(temp.c_str(), path.c_str()) != 0) {
    return fail("rename", strerror(errno));
  }
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || fsync(dir.get()) != 0) {
    return Error(fmt::format("fsync {}: {}", folder, strerror(errno)));
  }
  return {};
}

Error LockState(const std::string& path, std::chrono::milliseconds wait,
                UniqueFd* lock) {
  std::string name = path + ".lock";
  if (Error e = CheckPath("open", name)) return e;
  UniqueFd fd(
      open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) {
    return Error(fmt::format("open {}: {}", name, strerror(errno)));
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Error(fmt::format("lock {}: {}", name, strerror(errno)));
    }
    if (Error e = interrupt::Check()) return e;
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error(
          fmt::format("lock {}: another run has held it for longer than {} s",
                      name,
                      std::chrono::ceil<std::chrono::seconds>(wait).count()),
          ErrorCode::kBusy);
    }
    // Sleeps a little, waking at once for a signal.
    struct pollfd p = {interrupt::WakeFd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, 50);
  }
  *lock = std::move(fd);
  return {};
}

}  // namespace parcelo::oauth
