#ifndef PARCELO_NET_ADDRESS_H_
#define PARCELO_NET_ADDRESS_H_

#include <sys/socket.h>

namespace parcelo::net {

// One address to connect to.
struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

}  // namespace parcelo::net

#endif  // PARCELO_NET_ADDRESS_H_
