#ifndef PARCELO_TESTS_FAKES_FIXED_TIME_ZONE_H_
#define PARCELO_TESTS_FAKES_FIXED_TIME_ZONE_H_

#include <ctime>

#include "base/time_zone.h"

namespace parcelo::testing {

// A zone a fixed number of seconds east of UTC, without daylight saving,
// whatever TZ the process has.
class FixedTimeZone final : public TimeZone {
 public:
  explicit FixedTimeZone(long east_seconds = 0) : east_(east_seconds) {}

  std::tm Local(std::time_t t) const override {
    const std::time_t shifted = t + east_;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    tm.tm_gmtoff = east_;
    return tm;
  }

 private:
  long east_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FIXED_TIME_ZONE_H_
