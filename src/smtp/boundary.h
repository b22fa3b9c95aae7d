#ifndef PARCELO_SMTP_BOUNDARY_H_
#define PARCELO_SMTP_BOUNDARY_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace parcelo::smtp {

// `bytes` bytes from the secure random source as lower-case hexadecimal.
Error RandomHex(size_t bytes, std::string* hex);

// The random bytes of a multipart boundary, written as twice as many
// hexadecimal digits.
inline constexpr size_t kBoundaryBytes = 30;

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BOUNDARY_H_
