#ifndef PARCELO_BASE_QUOTE_H_
#define PARCELO_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace parcelo {

// Returns `s` in double quotes with escapes, so that any byte string reads
// back unambiguously on one line: `"` and `\` get a backslash; BEL, BS, FF,
// LF, CR, TAB and VT read \a \b \f \n \r \t \v; other control bytes, DEL and
// bytes that are not valid UTF-8 read \xhh; other characters that are not
// printable read \uhhhh (\Uhhhhhhhh above U+FFFF); printable characters,
// non-ASCII ones included, stay as they are.
std::string Quote(std::string_view s);

}  // namespace parcelo

#endif  // PARCELO_BASE_QUOTE_H_
