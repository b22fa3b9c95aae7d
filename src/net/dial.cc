/*
 * Parses "host:port", resolves it through a replaceable Resolver and races connections to every
 * address with ConnectRace. It wraps the winning socket in a SocketConnection, optionally starting
 * TLS. Each failure is wrapped with context naming the stage: parsing, lookup or connecting. The
 * system resolver is getaddrinfo, asked for stream addresses of any family.
 */
#include "net/dial.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "net/connect_race.h"
#include "net/socket_connection.h"

namespace parcelo::net {

Error SplitHostPort(std::string_view hostport, std::string* host,
                    std::string* port) {
  auto fail = [&](const char* why) {
    return Error(fmt::format("address {}: {}", hostport, why));
  };
  // The last colon splits host from port: "[::1]:25" gives colon at 5, close at 4, host "::1" and
  // port "25".
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view h;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // "[::1]" finds its last colon at 2 inside the brackets while close + 1 is 5, the full length,
    // so the port is missing. "[a]b:25" has text between ']' and the colon.
    if (close + 1 != colon) {
      return fail(close + 1 == hostport.size() ? "missing port in address"
                                               : "unexpected ']' in address");
    }
    h = hostport.substr(1, close - 1);
    if (h.find('[') != std::string_view::npos) {
      return fail("unexpected '[' in address");
    }
  } else {
    // An unbracketed host may not hold a colon, so "::1:25" is rejected. An empty port, as in
    // "host:", is accepted.
    h = hostport.substr(0, colon);
    if (h.find(':') != std::string_view::npos) {
      return fail("too many colons in address");
    }
    if (h.find_first_of("[]") != std::string_view::npos) {
      return fail("unexpected '[' or ']' in address");
    }
  }
  std::string_view p = hostport.substr(colon + 1);
  if (p.find(']') != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  *host = std::string(h);
  *port = std::string(p);
  return {};
}

namespace {

class GetAddrInfo : public Resolver {
 public:
  Error Resolve(const std::string& host, const std::string& port,
                std::vector<Address>* addresses) override {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* res = nullptr;
    // An empty host passes a null name, for which getaddrinfo returns loopback addresses.
    const char* name = host.empty() ? nullptr : host.c_str();
    int gai = getaddrinfo(name, port.c_str(), &hints, &res);
    // AI_ADDRCONFIG returns nothing when no non-loopback address of a family is configured. The
    // lookup is then repeated without it.
    if (gai == EAI_ADDRFAMILY || gai == EAI_NONAME) {
      hints.ai_flags = 0;  // loopback-only machines have no "configured" family
      gai = getaddrinfo(name, port.c_str(), &hints, &res);
    }
    if (gai != 0) return Error(gai_strerror(gai));
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      Address a;
      // sockaddr_storage is large enough for any family's address, so ai_addrlen bytes fit.
      memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
      a.len = ai->ai_addrlen;
      addresses->push_back(a);
    }
    freeaddrinfo(res);
    return {};
  }
};

}  // namespace

Resolver& SystemResolver() {
  // Built on first use. It holds no state, so one instance serves every caller.
  static GetAddrInfo resolver;
  return resolver;
}

Error Dial(const std::string& hostport, const TlsClientConfig* tls,
           const Timeouts& timeouts, Resolver& resolver,
           std::unique_ptr<Connection>* out) {
  if (hostport.empty()) return Error("dial tcp: missing address");
  std::string host, port;
  if (Error e = SplitHostPort(hostport, &host, &port)) {
    return e.Context("dial tcp");
  }
  std::vector<Address> addresses;
  if (Error e = resolver.Resolve(host, port, &addresses)) {
    return e.Context(fmt::format("dial tcp: lookup {}", hostport));
  }
  UniqueFd fd;
  if (Error e = ConnectRace(addresses, timeouts.connect, &fd)) {
    return e.Context(fmt::format("dial tcp {}", hostport));
  }
  // Release hands the descriptor to the connection, so fd no longer closes it.
  auto conn = std::make_unique<SocketConnection>(fd.Release(), timeouts);
  if (tls != nullptr) {
    // On a failed handshake *out is left untouched, and the error is returned without dial
    // context.
    if (Error e = conn->StartTls(*tls)) return e;
  }
  *out = std::move(conn);
  return {};
}

}  // namespace parcelo::net
