#include "smtp/boundary.h"

#include <openssl/rand.h>

#include <vector>

#include "net/tls_error.h"

namespace parcelo::smtp {

Error RandomHex(size_t bytes, std::string* hex) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return Error(fmt::format("random source: {}", net::TakeOpenSslError()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  hex->clear();
  for (unsigned char b : raw) {
    hex->push_back(kHex[b >> 4]);
    hex->push_back(kHex[b & 0x0F]);
  }
  return {};
}

Error randomBoundary(std::string* boundary) { return RandomHex(30, boundary); }

}  // namespace parcelo::smtp
