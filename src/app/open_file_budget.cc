#include "app/open_file_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

namespace parcelo::app {
namespace {

// Descriptors the send may open besides the attachments; generous, since
// a pass that runs out of them fails and then fails again on every run.
constexpr std::size_t kReserve = 32;

// Descriptors open now; a guess when /proc is not there.
std::size_t OpenNow() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 16;
  std::size_t n = 0;
  while (struct dirent* d = readdir(dir)) {
    if (d->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

}  // namespace

std::size_t OpenFileBudget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  std::size_t used = OpenNow() + kReserve;
  if (limit.rlim_cur <= used) return 1;
  return static_cast<std::size_t>(limit.rlim_cur) - used;
}

}  // namespace parcelo::app
