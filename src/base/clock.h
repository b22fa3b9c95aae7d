#ifndef PARCELO_BASE_CLOCK_H_
#define PARCELO_BASE_CLOCK_H_

#include <ctime>
#include <functional>

namespace parcelo {

// The wall clock in seconds since the epoch; tests put in a fixed one.
using Clock = std::function<std::time_t()>;

inline Clock SystemClock() {
  return [] { return std::time(nullptr); };
}

}  // namespace parcelo

#endif  // PARCELO_BASE_CLOCK_H_
