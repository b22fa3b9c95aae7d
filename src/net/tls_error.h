#ifndef PARCELO_NET_TLS_ERROR_H_
#define PARCELO_NET_TLS_ERROR_H_

#include <string>

namespace parcelo::net {

// Starts OpenSSL without its error texts, which take memory that a run
// without a TLS failure never needs; TakeOpenSslError loads them. Call it
// before any other use of OpenSSL.
void InitOpenSsl();

// Drains OpenSSL's error queue into one line ("unknown error" when empty).
std::string TakeOpenSslError();

}  // namespace parcelo::net

#endif  // PARCELO_NET_TLS_ERROR_H_
