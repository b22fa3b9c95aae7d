#ifndef PARCELO_NET_DIAL_H_
#define PARCELO_NET_DIAL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/tls_config.h"

namespace parcelo::net {

// Turns a host and a port into the addresses to try, in order.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Error Resolve(const std::string& host, const std::string& port,
                        std::vector<Address>* addresses) = 0;
};

// The system's resolver (getaddrinfo: /etc/hosts, DNS, ...); one object
// for the process, holding no state of its own.
Resolver& SystemResolver();

// Opens a TCP connection to "host:port" (an IPv6 host in brackets) to the
// first of the addresses `resolver` gives that answers (ConnectRace), and
// makes the TLS handshake at once when `tls` is not null.
Error Dial(const std::string& hostport, const TlsClientConfig* tls,
           const Timeouts& timeouts, Resolver& resolver,
           std::unique_ptr<Connection>* out);

// Splits "host:port" by the usual rules: a host that holds a colon must be
// bracketed; the brackets are removed.
Error SplitHostPort(std::string_view hostport, std::string* host,
                    std::string* port);

}  // namespace parcelo::net

#endif  // PARCELO_NET_DIAL_H_
