#ifndef PARCELO_SMTP_HEADER_ENCODING_H_
#define PARCELO_SMTP_HEADER_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace parcelo::smtp {

// The longest header line written, CR LF not counted (RFC 5322 2.1.1).
inline constexpr size_t kHeaderLineLength = 78;

// True when `text` holds a byte of 0x80 or above.
bool HasNonAscii(std::string_view text);

// True when `value` cannot be a quoted parameter value that every reader
// takes the same way: it holds a byte of 0x80 or above, a control byte, a
// `"` or a `\`.
bool NeedsExtendedValue(std::string_view value);

// `text` as RFC 2047 encoded words ("=?utf-8?B?...?="), folded with CR LF
// and a space between them. The first word takes at most `first_room`
// columns, a later one at most `room` after its space; none is longer than
// 75. A UTF-8 character is never split between words; bytes that are not
// UTF-8 are encoded as they are, one at a time.
std::string EncodedWords(std::string_view text, size_t first_room, size_t room);

// The RFC 2231 form of parameter `attribute` with `value` (charset utf-8,
// percent-encoded), starting with its ";": on the current line, of which
// `used` columns are taken, when it fits; otherwise in numbered sections,
// one per line.
std::string ExtendedParameter(std::string_view attribute,
                              std::string_view value, size_t used);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_HEADER_ENCODING_H_
