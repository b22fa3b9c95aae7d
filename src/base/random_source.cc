/*
 * Supplies random bytes from the kernel through getrandom. RandomHex draws a requested number of
 * bytes from any RandomSource and returns them as lower-case hex, two characters per byte.
 */
#include "base/random_source.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <vector>

namespace parcelo {
namespace {

class KernelRandom final : public RandomSource {
 public:
  Error Fill(unsigned char* buf, size_t size) override {
    // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped;
    // EINTR retries instead of failing.
    for (size_t got = 0; got < size;) {
      ssize_t n = getrandom(buf + got, size - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(fmt::format("getrandom: {}", strerror(errno)));
      got += static_cast<size_t>(n);
    }
    return {};
  }
};

}  // namespace

RandomSource& SystemRandom() {
  // A function-local static, built on the first call and shared by every caller.
  static KernelRandom random;
  return random;
}

Error RandomHex(RandomSource& random, size_t bytes, std::string* hex) {
  std::vector<unsigned char> raw(bytes);
  if (Error e = random.Fill(raw.data(), raw.size())) {
    return e.Context("random source");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Cleared only after a successful fill, so on failure `hex` keeps whatever it held before.
  hex->clear();
  for (unsigned char b : raw) {
    // The high nibble comes first, so byte 0x3c gives "3c".
    hex->push_back(kHex[b >> 4]);
    hex->push_back(kHex[b & 0x0F]);
  }
  return {};
}

}  // namespace parcelo
