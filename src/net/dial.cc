#include "net/dial.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "net/socket_connection.h"
#include "net/wait.h"

namespace parcelo::net {

Error SplitHostPort(std::string_view hostport, std::string* host,
                    std::string* port) {
  auto fail = [&](const char* why) {
    return Error(fmt::format("address {}: {}", hostport, why));
  };
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view h;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 != colon) {
      return fail(close + 1 == hostport.size() ? "missing port in address"
                                               : "unexpected ']' in address");
    }
    h = hostport.substr(1, close - 1);
    if (h.find('[') != std::string_view::npos) {
      return fail("unexpected '[' in address");
    }
  } else {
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

// Connects `fd` to `a`, waiting until `deadline`.
Error ConnectOne(int fd, const Address& a, Clock::time_point deadline,
                 std::chrono::milliseconds timeout) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) {
    return {};
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  if (Error e = PollUntil(fd, POLLOUT, deadline,
                          fmt::format("connect: i/o timeout after {}",
                                      DurationText(timeout)))) {
    return e;
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  if (so_error != 0)
    return Error(fmt::format("connect: {}", strerror(so_error)));
  return {};
}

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
    const char* name = host.empty() ? nullptr : host.c_str();
    int gai = getaddrinfo(name, port.c_str(), &hints, &res);
    if (gai == EAI_ADDRFAMILY || gai == EAI_NONAME) {
      hints.ai_flags = 0;  // loopback-only machines have no "configured" family
      gai = getaddrinfo(name, port.c_str(), &hints, &res);
    }
    if (gai != 0) return Error(gai_strerror(gai));
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      Address a;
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
  static GetAddrInfo resolver;
  return resolver;
}

Error Dial(const std::string& hostport, const TlsClientConfig* tls,
           const Timeouts& timeouts, Resolver& resolver,
           std::unique_ptr<Connection>* out) {
  if (hostport.empty()) return Error("dial tcp: missing address");
  std::string host, port;
  if (Error e = SplitHostPort(hostport, &host, &port)) {
    return Error(fmt::format("dial tcp: {}", e));
  }
  std::vector<Address> addresses;
  if (Error e = resolver.Resolve(host, port, &addresses)) {
    return Error(fmt::format("dial tcp: lookup {}: {}", hostport, e));
  }
  auto deadline = Clock::now() + timeouts.connect;
  Error last = Error("no address");
  for (const Address& a : addresses) {
    int fd =
        socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = Error(fmt::format("socket: {}", strerror(errno)));
      continue;
    }
    last = ConnectOne(fd, a, deadline, timeouts.connect);
    if (last) {
      ::close(fd);
      if (last.Is(ErrorCode::kInterrupted)) break;
      continue;
    }
    auto conn = std::make_unique<SocketConnection>(fd, timeouts);
    if (tls != nullptr) {
      if (Error e = conn->StartTls(*tls)) return e;
    }
    *out = std::move(conn);
    return {};
  }
  return last.Wrap(fmt::format("dial tcp {}: {}", hostport, last));
}

}  // namespace parcelo::net
