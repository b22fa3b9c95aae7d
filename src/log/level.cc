/*
 * Implements the 8-bit level: inclusion compares unsigned values, naming covers four values, and
 * SyslogPriority maps any level to a priority band.
 */
#include "log/level.h"

namespace parcelo::log {

bool level::Includes(const Level& other) const {
  // A level of any other class fails the cast and is never included.
  const auto* o = dynamic_cast<const level*>(&other);
  return o != nullptr && o->value_ >= value_;
}

std::string level::String() const {
  switch (value_) {
    case 0:
      return "debug";
    case 10:
      return "info";
    case 20:
      return "warning";
    case 30:
      return "error";
    default:
      return "general";
  }
}

}  // namespace parcelo::log

namespace parcelo::log {

int SyslogPriority(const Level& lvl) {
  const auto* l = dynamic_cast<const level*>(&lvl);
  // A foreign level counts as info, so it gets priority 6.
  const unsigned value = l != nullptr ? l->value() : LevelInfo.value();
  if (value >= LevelError.value()) return 3;
  if (value >= LevelWarning.value()) return 4;
  if (value >= LevelInfo.value()) return 6;
  return 7;
}

}  // namespace parcelo::log
