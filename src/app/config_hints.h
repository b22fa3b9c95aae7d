#ifndef PARCELO_APP_CONFIG_HINTS_H_
#define PARCELO_APP_CONFIG_HINTS_H_

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace parcelo::app {

// The key that `name` is a common wrong name for ("move_destination" for
// "destination"), or an empty view.
std::string_view KnownAlias(std::string_view name);

// What to add to RE2's words when `pattern` is not a regular expression
// that RE2 takes, for the mistakes made most: a glob such as *.pdf, and a
// look-ahead or look-behind. Starts with "; ", or is empty.
std::string RegexHint(std::string_view pattern, RE2::ErrorCode code);

// What to add to the JSON reader's words about `last_read`, the text it
// stopped at: a single backslash, a comment. Starts with "; ", or is empty.
std::string JsonHint(std::string_view message, std::string_view last_read);

// What to add to a failed listing of the relative folder `source`: the
// working folder it was taken from, which under cron or systemd is rarely
// the one it was written for. Starts with " (", or is empty.
std::string RelativeFolderHint(std::string_view source,
                               std::string_view working_folder);

}  // namespace parcelo::app

#endif  // PARCELO_APP_CONFIG_HINTS_H_
