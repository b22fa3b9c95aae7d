/*
 * Starts OpenSSL once with its error texts loaded, and turns its queued errors into a single
 * readable message.
 */
#include "net/tls_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace parcelo::net {

void InitOpenSsl() {
  // A function-local static runs the start once, even when several threads call at the same time.
  static const bool done = OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
      nullptr);
  (void)done;
}

std::string TakeOpenSslError() {
  std::string out;
  unsigned long code;
  // Each ERR_get_error call pops the oldest entry, so the whole queue is empty when the loop ends.
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

}  // namespace parcelo::net
