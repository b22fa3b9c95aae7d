#ifndef PARCELO_SMTP_BOUNDARY_H_
#define PARCELO_SMTP_BOUNDARY_H_

#include <string>

#include "base/error.h"

namespace parcelo::smtp {

// A fresh multipart boundary: 30 bytes from the secure random source as 60
// lower-case hexadecimal digits.
Error randomBoundary(std::string* boundary);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_BOUNDARY_H_
