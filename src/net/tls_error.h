#ifndef PARCELO_NET_TLS_ERROR_H_
#define PARCELO_NET_TLS_ERROR_H_

#include <string>

namespace parcelo::net {

// Drains OpenSSL's error queue into one line ("unknown error" when empty).
std::string TakeOpenSslError();

}  // namespace parcelo::net

#endif  // PARCELO_NET_TLS_ERROR_H_
