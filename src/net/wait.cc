#include "net/wait.h"

#include <errno.h>
#include <fmt/format.h>
#include <poll.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/interrupt.h"

namespace parcelo::net {

int PollTimeout(SteadyClock::time_point deadline) {
  // poll() takes the milliseconds as an int.
  constexpr std::int64_t kLongestPoll = std::numeric_limits<int>::max();
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                           SteadyClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), kLongestPoll));
}

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

Error PollUntil(int fd, short events, SteadyClock::time_point deadline,
                const std::string& timeout_text) {
  for (;;) {
    if (Error e = interrupt::Check()) return e;
    // The wake pipe turns a signal into an event, so one that arrives just
    // before the wait still ends it.
    struct pollfd p[2] = {{fd, events, 0}, {interrupt::WakeFd(), POLLIN, 0}};
    int r = poll(p, p[1].fd >= 0 ? 2 : 1, PollTimeout(deadline));
    if (r > 0 && p[0].revents != 0) return {};
    if (r > 0) continue;  // woken by a signal: Check() says which
    if (r == 0) return Error(timeout_text, ErrorCode::kTimedOut);
    if (errno != EINTR) return Error(fmt::format("poll: {}", strerror(errno)));
  }
}

}  // namespace parcelo::net
