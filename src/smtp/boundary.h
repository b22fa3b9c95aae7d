#ifndef PARCELO_SMTP_BOUNDARY_H_
#define PARCELO_SMTP_BOUNDARY_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace parcelo::smtp {

// `bytes` bytes from the secure random source as lower-case hexadecimal.
Error RandomHex(size_t bytes, std::string* hex);

// A fresh multipart boundary: 30 bytes from the secure random source as 60
// lower-case hexadecimal digits.
Error randomBoundary(std::string* boundary);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BOUNDARY_H_
