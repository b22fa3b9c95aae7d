/*
 * Supplies the process-wide TimeZone, which converts each instant with localtime_r.
 */
#include "base/time_zone.h"

namespace parcelo {
namespace {

class LocalTimeZone final : public TimeZone {
 public:
  std::tm Local(std::time_t t) const override {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  }
};

}  // namespace

const TimeZone& SystemTimeZone() {
  static const LocalTimeZone zone;
  return zone;
}

}  // namespace parcelo
