/*
 * Checks that SystemTimeZone follows TZ. A guard sets TZ for each case and puts the old value
 * back, and the cases cover UTC, a zone with summer time and one with a half-hour offset.
 */
#include "base/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace parcelo {
namespace {

// 2020-01-27 11:22:59 UTC, and 2020-07-27 11:22:59 UTC in summer time.
constexpr std::time_t kWinter = 1580124179;
constexpr std::time_t kSummer = 1595848979;

// Sets TZ for one test and puts back what was there.
class ScopedTZ {
 public:
  // tzset after setenv makes the C library read the new zone before the next conversion.
  explicit ScopedTZ(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      // A TZ that was unset before is unset again, not left empty.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(SystemTimeZoneTest, FollowsTheZoneThatTZNames) {
  struct Case {
    const char* tz;
    std::time_t t;
    int hour, minute;
    long offset;
  };
  // Berlin's +3600 s turns 11:22 UTC into 12:22, and +7200 in summer into 13:22. St. John's at
  // -12600 s (-3 h 30 min) reads 7:52.
  for (const Case& c : {Case{"UTC", kWinter, 11, 22, 0},
                        Case{"Europe/Berlin", kWinter, 12, 22, 3600},
                        Case{"Europe/Berlin", kSummer, 13, 22, 7200},
                        Case{"America/St_Johns", kWinter, 7, 52, -12600}}) {
    SCOPED_TRACE(c.tz);
    ScopedTZ tz(c.tz);
    const std::tm tm = SystemTimeZone().Local(c.t);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_gmtoff, c.offset);
  }
}

}  // namespace
}  // namespace parcelo
