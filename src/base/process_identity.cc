/*
 * Small queries about the running process: the effective user's name from the password database,
 * the working folder, and whether a process number is still in use.
 */
#include "base/process_identity.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "fmt/format.h"

namespace parcelo {

std::string ProcessUserName() {
  uid_t uid = geteuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  // Scratch space for the strings of the passwd record; a lookup that fails or finds no entry
  // falls back to "uid N".
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return fmt::format("uid {}", uid);
}

std::string WorkingFolder() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

bool ProcessGone(long pid) {
  // Signal 0 only probes for existence; EPERM means the process exists but cannot be signalled, so
  // only ESRCH counts as gone.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace parcelo
