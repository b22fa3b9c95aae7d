#ifndef PARCELO_SMTP_BASE64_H_
#define PARCELO_SMTP_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace parcelo::smtp {

// Standard base64 (RFC 4648 section 4) with "=" padding, on one line.
std::string Base64Encode(std::string_view data);

// Appends the encoding of `data`, whose size must be a multiple of 3, to
// `out` at `pos`; returns the position after it.
size_t Base64EncodeGroups(const unsigned char* data, size_t size, char* out);

// Strict decoding: only the standard alphabet, padding required; CR and LF
// are skipped.
Error Base64Decode(std::string_view text, std::string* out);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BASE64_H_
