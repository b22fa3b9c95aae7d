#ifndef PARCELO_NET_TLS_ERROR_H_
#define PARCELO_NET_TLS_ERROR_H_

#include <string>

namespace parcelo::net {

// Starts OpenSSL with its error texts: a start without them cannot be
// undone by a later load, and a failure would then read only as numbers.
// Call it before any other use of OpenSSL.
void InitOpenSsl();

// Drains OpenSSL's error queue into one line ("unknown error" when empty).
std::string TakeOpenSslError();

}  // namespace parcelo::net

#endif  // PARCELO_NET_TLS_ERROR_H_
