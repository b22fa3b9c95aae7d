#ifndef PARCELO_BASE_UTF8_H_
#define PARCELO_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace parcelo {

// Decodes one UTF-8 sequence at the start of `s`. Returns its length, or 0
// when the first byte does not start a valid, shortest-form sequence of a
// scalar value.
size_t DecodeRune(std::string_view s, char32_t* rune);

}  // namespace parcelo

#endif  // PARCELO_BASE_UTF8_H_
