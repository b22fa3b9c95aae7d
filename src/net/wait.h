#ifndef PARCELO_NET_WAIT_H_
#define PARCELO_NET_WAIT_H_

#include <chrono>
#include <string>

#include "base/error.h"

namespace parcelo::net {

// Deadlines of waits: never set back, unlike the wall clock.
using SteadyClock = std::chrono::steady_clock;

// "200ms", or "60s" for whole seconds: how a time-out names its length.
std::string DurationText(std::chrono::milliseconds d);

// The time left until `deadline` as a poll(2) time-out: whole milliseconds,
// rounded up so that a wait never ends just before its deadline.
int PollTimeout(SteadyClock::time_point deadline);

// Waits for `events` (poll(2) flags) on `fd` until `deadline`; past it, the
// error `timeout_text`.
Error PollUntil(int fd, short events, SteadyClock::time_point deadline,
                const std::string& timeout_text);

}  // namespace parcelo::net

#endif  // PARCELO_NET_WAIT_H_
