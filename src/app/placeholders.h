#ifndef PARCELO_APP_PLACEHOLDERS_H_
#define PARCELO_APP_PLACEHOLDERS_H_

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/replacer.h"
#include "base/time_zone.h"

namespace parcelo::app {

// The time of the disposal: allowed in "destination" and "rename".
inline const std::vector<std::string_view> kDatePlaceholders = {
    "{year}", "{month}", "{day}", "{hour}", "{minute}", "{second}"};
// The picked name split at its last dot: allowed in "rename" only.
inline const std::vector<std::string_view> kFileNamePlaceholders = {
    "{orig_filename}", "{orig_fileext}"};

// The date placeholders filled from `instant` as `zone` tells it.
Replacer DateReplacer(std::time_t instant, const TimeZone& zone);
// The file-name placeholders filled from the picked name `name`.
Replacer FileNameReplacer(std::string_view name);

// Every placeholder of `pattern` (a "{", letters, digits or "_", a "}")
// that is none of `known`, in order of appearance, each once. Letter case
// counts: "{Year}" is not "{year}".
std::vector<std::string> UnknownPlaceholders(
    std::string_view pattern, const std::vector<std::string_view>& known);

}  // namespace parcelo::app

#endif  // PARCELO_APP_PLACEHOLDERS_H_
