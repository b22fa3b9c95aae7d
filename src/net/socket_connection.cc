#include "net/socket_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include "net/tls_error.h"

namespace parcelo::net {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 0x7fffffff ? 0x7fffffff
                                   : static_cast<int>(left.count());
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Waits for `events` on `fd` until `deadline`.
Error PollUntil(int fd, short events, Clock::time_point deadline,
                const std::string& timeout_text) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return {};
    if (r == 0) return Error(timeout_text);
    if (errno != EINTR) return Error(fmt::format("poll: {}", strerror(errno)));
  }
}

}  // namespace

SocketConnection::SocketConnection(int fd, const Timeouts& timeouts)
    : fd_(fd), timeouts_(timeouts) {}

SocketConnection::~SocketConnection() { Close(); }

void SocketConnection::Close() {
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Error SocketConnection::Wait(bool for_write, std::chrono::milliseconds timeout,
                             const char* what) {
  return PollUntil(fd_, for_write ? POLLOUT : POLLIN, Clock::now() + timeout,
                   fmt::format("{}: i/o timeout after {}", what,
                               Seconds(timeout)));
}

Error SocketConnection::Read(char* buf, size_t cap, size_t* n) {
  *n = 0;
  if (fd_ < 0) return Error("read: use of closed network connection");
  for (;;) {
    if (ssl_ == nullptr) {
      ssize_t r = ::recv(fd_, buf, cap, 0);
      if (r > 0) {
        *n = static_cast<size_t>(r);
        return {};
      }
      if (r == 0) return Error("EOF");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error(fmt::format("read: {}", strerror(errno)));
      }
      if (Error e = Wait(false, timeouts_.read, "read")) return e;
      continue;
    }
    ERR_clear_error();
    int len = cap > 0x40000000 ? 0x40000000 : static_cast<int>(cap);
    int r = SSL_read(ssl_, buf, len);
    if (r > 0) {
      *n = static_cast<size_t>(r);
      return {};
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = Wait(err == SSL_ERROR_WANT_WRITE, timeouts_.read, "read")) {
        return e;
      }
      continue;
    }
    if (err == SSL_ERROR_ZERO_RETURN) return Error("EOF");
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error(errno == 0 ? "unexpected EOF"
                              : fmt::format("read: {}", strerror(errno)));
    }
    return Error(fmt::format("tls read: {}", TakeOpenSslError()));
  }
}

Error SocketConnection::Write(std::string_view data) {
  if (fd_ < 0) return Error("write: use of closed network connection");
  while (!data.empty()) {
    if (ssl_ == nullptr) {
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r > 0) {
        data.remove_prefix(static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error(fmt::format("write: {}", strerror(errno)));
      }
      if (Error e = Wait(true, timeouts_.write, "write")) return e;
      continue;
    }
    ERR_clear_error();
    int len = data.size() > 0x40000000 ? 0x40000000
                                       : static_cast<int>(data.size());
    int r = SSL_write(ssl_, data.data(), len);
    if (r > 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e =
              Wait(err == SSL_ERROR_WANT_WRITE, timeouts_.write, "write")) {
        return e;
      }
      continue;
    }
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error(fmt::format("write: {}",
                               errno == 0 ? "connection closed"
                                          : strerror(errno)));
    }
    return Error(fmt::format("tls write: {}", TakeOpenSslError()));
  }
  return {};
}

Error SocketConnection::StartTls(const TlsClientConfig& config) {
  if (fd_ < 0) return Error("tls: use of closed network connection");
  if (config.ctx() == nullptr) return config.error();
  if (ssl_ != nullptr) return Error("tls: already active");
  ERR_clear_error();
  ssl_ = SSL_new(config.ctx());
  if (ssl_ == nullptr) {
    return Error(fmt::format("tls: {}", TakeOpenSslError()));
  }
  SSL_set_fd(ssl_, fd_);
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE |
                         SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string sni = config.sni();
  if (!sni.empty()) SSL_set_tlsext_host_name(ssl_, sni.c_str());

  auto deadline = Clock::now() + timeouts_.connect;
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl_);
    if (r == 1) return {};
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = PollUntil(
              fd_, err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline,
              fmt::format("tls: handshake timeout after {}",
                          Seconds(timeouts_.connect)))) {
        Close();
        return e;
      }
      continue;
    }
    std::string cause;
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      cause = fmt::format("certificate verify failed: {}",
                          X509_verify_cert_error_string(verify));
      ERR_clear_error();
    } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      cause = errno == 0 ? "connection closed during handshake"
                         : strerror(errno);
    } else {
      cause = TakeOpenSslError();
    }
    Close();
    return Error(fmt::format("tls: {}", cause));
  }
}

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

// Connects `fd` to `addr`, waiting until `deadline`.
Error ConnectOne(int fd, const struct addrinfo* ai, Clock::time_point deadline,
                 std::chrono::milliseconds timeout) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS && errno != EINTR) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  if (Error e = PollUntil(fd, POLLOUT, deadline,
                          fmt::format("connect: i/o timeout after {}",
                                      Seconds(timeout)))) {
    return e;
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  if (so_error != 0) return Error(fmt::format("connect: {}", strerror(so_error)));
  return {};
}

}  // namespace

Error Dial(const std::string& hostport, const TlsClientConfig* tls,
           const Timeouts& timeouts, std::unique_ptr<Connection>* out) {
  if (hostport.empty()) return Error("dial tcp: missing address");
  std::string host, port;
  if (Error e = SplitHostPort(hostport, &host, &port)) {
    return Error(fmt::format("dial tcp: {}", e));
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* res = nullptr;
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(),
                        &hints, &res);
  if (gai == EAI_ADDRFAMILY || gai == EAI_NONAME) {
    hints.ai_flags = 0;  // loopback-only machines have no "configured" family
    gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(),
                      &hints, &res);
  }
  if (gai != 0) {
    return Error(fmt::format("dial tcp: lookup {}: {}", hostport,
                             gai_strerror(gai)));
  }
  auto deadline = Clock::now() + timeouts.connect;
  Error last;
  for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    ai->ai_protocol);
    if (fd < 0) {
      last = Error(fmt::format("socket: {}", strerror(errno)));
      continue;
    }
    last = ConnectOne(fd, ai, deadline, timeouts.connect);
    if (last) {
      ::close(fd);
      continue;
    }
    freeaddrinfo(res);
    auto conn = std::make_unique<SocketConnection>(fd, timeouts);
    if (tls != nullptr) {
      if (Error e = conn->StartTls(*tls)) return e;
    }
    *out = std::move(conn);
    return {};
  }
  freeaddrinfo(res);
  return Error(fmt::format("dial tcp {}: {}", hostport, last));
}

}  // namespace parcelo::net
