#ifndef PARCELO_BASE_RANDOM_SOURCE_H_
#define PARCELO_BASE_RANDOM_SOURCE_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace parcelo {

// Unpredictable bytes, for MIME boundaries and Message-IDs.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all `size` bytes of `buf`, or fails.
  virtual Error Fill(unsigned char* buf, size_t size) = 0;
};

// The kernel's generator, the one OpenSSL seeds itself from: a run without
// TLS then never starts OpenSSL at all. One object for the process.
RandomSource& SystemRandom();

// `bytes` bytes from `random` as lower-case hexadecimal.
Error RandomHex(RandomSource& random, size_t bytes, std::string* hex);

}  // namespace parcelo

#endif  // PARCELO_BASE_RANDOM_SOURCE_H_
