#ifndef PARCELO_NET_CONNECT_RACE_H_
#define PARCELO_NET_CONNECT_RACE_H_

#include <chrono>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "net/address.h"

namespace parcelo::net {

// How long one attempt has the field to itself before the next one starts
// (RFC 8305 section 5).
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

// The order in which `addresses` are tried: the families take turns, IPv6
// first, each family in the resolver's order (RFC 8305 section 4).
std::vector<Address> InterleaveFamilies(const std::vector<Address>& addresses);

// Opens a TCP connection to one of `addresses` the way of Happy Eyeballs:
// each attempt starts when the one before has failed or has not connected
// within kConnectionAttemptDelay; the first to connect wins and the others
// are dropped. Fails with the last attempt's error, or when `timeout` has
// passed since the start.
Error ConnectRace(const std::vector<Address>& addresses,
                  std::chrono::milliseconds timeout, UniqueFd* fd);

}  // namespace parcelo::net

#endif  // PARCELO_NET_CONNECT_RACE_H_
