#include "smtp/boundary.h"

#include <openssl/rand.h>

#include "net/tls_error.h"

namespace parcelo::smtp {

Error randomBoundary(std::string* boundary) {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return Error(fmt::format("random source: {}", net::TakeOpenSslError()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  boundary->clear();
  for (unsigned char b : bytes) {
    boundary->push_back(kHex[b >> 4]);
    boundary->push_back(kHex[b & 0x0F]);
  }
  return {};
}

}  // namespace parcelo::smtp
