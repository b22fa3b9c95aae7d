#ifndef PARCELO_BASE_TIME_ZONE_H_
#define PARCELO_BASE_TIME_ZONE_H_

#include <ctime>

namespace parcelo {

// Turns an instant into the calendar time of a zone: the log's time
// stamps, the Date header and the date placeholders read it. Tests put in
// a fixed zone instead of changing the process's TZ.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // The calendar time of `t`, with tm_gmtoff its offset from UTC.
  virtual std::tm Local(std::time_t t) const = 0;
};

// The zone that the process's TZ (or the system's setting) names.
const TimeZone& SystemTimeZone();

}  // namespace parcelo

#endif  // PARCELO_BASE_TIME_ZONE_H_
