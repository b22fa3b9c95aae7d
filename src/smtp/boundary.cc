#include "smtp/boundary.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <vector>

namespace parcelo::smtp {

// The kernel's generator, the one OpenSSL seeds itself from: a run without
// TLS then never starts OpenSSL at all.
Error RandomHex(size_t bytes, std::string* hex) {
  std::vector<unsigned char> raw(bytes);
  for (size_t got = 0; got < raw.size();) {
    ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fmt::format("random source: {}", strerror(errno)));
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  hex->clear();
  for (unsigned char b : raw) {
    hex->push_back(kHex[b >> 4]);
    hex->push_back(kHex[b & 0x0F]);
  }
  return {};
}

}  // namespace parcelo::smtp
