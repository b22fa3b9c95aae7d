#ifndef PARCELO_BASE_ZONE_OFFSET_H_
#define PARCELO_BASE_ZONE_OFFSET_H_

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace parcelo {

// A time zone's offset from UTC, `seconds` east, as a sign and hours and
// minutes in two digits each with `separator` between: "+01:00", "-0330".
inline std::string FormatZoneOffset(long seconds, std::string_view separator) {
  char sign = seconds < 0 ? '-' : '+';
  if (seconds < 0) seconds = -seconds;
  return fmt::format("{}{:02d}{}{:02d}", sign, seconds / 3600, separator,
                     seconds / 60 % 60);
}

}  // namespace parcelo

#endif  // PARCELO_BASE_ZONE_OFFSET_H_
