#include "net/socket_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/interrupt.h"
#include "net/certificate_names.h"
#include "net/tls_error.h"
#include "net/wait.h"

namespace parcelo::net {
namespace {

// SSL_read and SSL_write take an int; a call moves at most this much.
constexpr size_t kLargestTlsCall = size_t{1} << 30;
// What the close reads at a time of bytes nobody will use.
constexpr size_t kDrainPiece = 4096;

// What the socket must become for the TLS call that failed with `err`
// (SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE) to go on.
short TlsWants(int err) {
  return err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

Error EndOfStream() { return Error("EOF", ErrorCode::kEndOfStream); }

Error ClosedError(const char* op) {
  return Error(fmt::format("{}: use of closed network connection", op),
               ErrorCode::kClosed);
}

}  // namespace

SocketConnection::SocketConnection(int fd, const Timeouts& timeouts)
    : fd_(fd), timeouts_(timeouts) {
  // Every write is a whole piece the server is waiting for: a command, or
  // the last of the data. Nagle's algorithm would hold it back until the
  // previous segment is acknowledged, 40 ms with delayed acknowledgements.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetReadTimeout(timeouts.read);
}

void SocketConnection::SetReadTimeout(std::chrono::milliseconds timeout) {
  timeouts_.read = timeout;
  read_deadline_ = SteadyClock::now() + timeout;
}

SocketConnection::~SocketConnection() { Close(); }

bool SocketConnection::HasInput() {
  if (fd_ < 0) return false;
  if (ssl_ == nullptr) {
    char byte;
    ssize_t r = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
  if (SSL_pending(ssl_) > 0) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  // A record is there; only application data (or the end) counts, not a
  // handshake message such as a session ticket.
  ERR_clear_error();
  char byte;
  int r = SSL_peek(ssl_, &byte, 1);
  if (r > 0) return true;
  int err = SSL_get_error(ssl_, r);
  return err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
}

void SocketConnection::Shutdown() {
  if (ssl_ != nullptr && fd_ >= 0) {
    // Our close_notify, but not the peer's: TLS 1.3 does not ask for it,
    // and waiting would cost a round trip, or more with a peer that never
    // sends it.
    ERR_clear_error();
    if (SSL_shutdown(ssl_) >= 0) FlushTls().Ignore();
    ERR_clear_error();
  }
  if (fd_ >= 0) {
    // Bytes that arrived unread would turn the close into a reset, which
    // may destroy what the peer has not read yet.
    char scratch[kDrainPiece];
    while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
  }
  Close();
}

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

std::string SocketConnection::TlsDescription() const {
  if (ssl_ == nullptr) return "";
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

Error SocketConnection::WaitWithinReadDeadline(short events) {
  // A server that answers in two small writes would otherwise see its
  // second held back by its own Nagle algorithm until our delayed
  // acknowledgement, 40 ms later. Linux leaves quick-ack mode by itself, so
  // it is asked for anew before each wait.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  return PollUntil(
      fd_, events, read_deadline_,
      fmt::format("read: i/o timeout after {}", DurationText(timeouts_.read)));
}

Error SocketConnection::WaitWithinWriteTimeout(short events) {
  return PollUntil(
      fd_, events, SteadyClock::now() + timeouts_.write,
      fmt::format("write: no progress for {}", DurationText(timeouts_.write)));
}

Error SocketConnection::Read(char* buf, size_t cap, size_t* n) {
  *n = 0;
  if (fd_ < 0) return ClosedError("read");
  for (;;) {
    if (Error e = interrupt::Check()) return e;
    if (ssl_ == nullptr) {
      ssize_t r = ::recv(fd_, buf, cap, 0);
      if (r > 0) {
        *n = static_cast<size_t>(r);
        return {};
      }
      if (r == 0) return EndOfStream();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error(fmt::format("read: {}", strerror(errno)));
      }
      if (Error e = WaitWithinReadDeadline(POLLIN)) return e;
      continue;
    }
    ERR_clear_error();
    int len = static_cast<int>(std::min(cap, kLargestTlsCall));
    int r = SSL_read(ssl_, buf, len);
    if (r > 0) {
      *n = static_cast<size_t>(r);
      return {};
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = WaitWithinReadDeadline(TlsWants(err))) {
        return e;
      }
      continue;
    }
    if (err == SSL_ERROR_ZERO_RETURN) return EndOfStream();
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error(errno == 0 ? "unexpected EOF"
                              : fmt::format("read: {}", strerror(errno)));
    }
    return Error(fmt::format("tls read: {}", TakeOpenSslError()));
  }
}

Error SocketConnection::Write(std::string_view data) {
  if (fd_ < 0) return ClosedError("write");
  if (Error e = interrupt::Check()) return e;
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
      if (Error e = WaitWithinWriteTimeout(POLLOUT)) return e;
      continue;
    }
    ERR_clear_error();
    int len = static_cast<int>(std::min(data.size(), kLargestTlsCall));
    int r = SSL_write(ssl_, data.data(), len);
    if (r > 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = WaitWithinWriteTimeout(TlsWants(err))) {
        return e;
      }
      continue;
    }
    return TlsWriteError(err);
  }
  return ssl_ != nullptr ? FlushTls() : Error();
}

Error SocketConnection::TlsWriteError(int err) {
  if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return Error(fmt::format(
        "write: {}", errno == 0 ? "connection closed" : strerror(errno)));
  }
  return Error(fmt::format("tls write: {}", TakeOpenSslError()));
}

Error SocketConnection::FlushTls() {
  BIO* out = SSL_get_wbio(ssl_);
  for (;;) {
    ERR_clear_error();
    if (BIO_flush(out) > 0) return {};
    if (!BIO_should_retry(out)) return TlsWriteError(SSL_ERROR_SYSCALL);
    if (Error e = WaitWithinWriteTimeout(POLLOUT)) return e;
  }
}

Error SocketConnection::StartTls(const TlsClientConfig& config) {
  if (fd_ < 0) return ClosedError("tls");
  if (config.ctx() == nullptr) return config.error();
  if (ssl_ != nullptr) return Error("tls: already active");
  if (Error e = NewTlsSession(config)) {
    Close();
    return e;
  }
  auto deadline = SteadyClock::now() + timeouts_.connect;
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl_);
    if (r == 1) return {};
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (Error e = PollUntil(fd_, TlsWants(err), deadline,
                              fmt::format("tls: handshake timeout after {}",
                                          DurationText(timeouts_.connect)))) {
        Close();
        return e;
      }
      continue;
    }
    Error e = HandshakeError(err, config.server_name());
    Close();
    return e;
  }
}

Error SocketConnection::NewTlsSession(const TlsClientConfig& config) {
  ERR_clear_error();
  ssl_ = SSL_new(config.ctx());
  if (ssl_ == nullptr) {
    return Error(fmt::format("tls: {}", TakeOpenSslError()));
  }
  // Records are gathered and sent together at the end of each write: one
  // system call (and one wake-up of the peer) for many 16 KiB records.
  BIO* socket_bio = BIO_new_socket(fd_, BIO_NOCLOSE);
  BIO* buffer_bio = BIO_new(BIO_f_buffer());
  if (socket_bio == nullptr || buffer_bio == nullptr ||
      BIO_set_write_buffer_size(buffer_bio, kTlsWriteBuffer) != 1) {
    BIO_free(socket_bio);
    BIO_free(buffer_bio);
    return Error(fmt::format("tls: {}", TakeOpenSslError()));
  }
  BIO_up_ref(socket_bio);  // read directly, and written through the buffer
  SSL_set_bio(ssl_, socket_bio, BIO_push(buffer_bio, socket_bio));
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE |
                         SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string sni = config.sni();
  if (!sni.empty()) SSL_set_tlsext_host_name(ssl_, sni.c_str());
  return {};
}

Error SocketConnection::HandshakeError(int err,
                                       const std::string& server_name) {
  std::string cause;
  ErrorCode code = ErrorCode::kOther;
  long verify = SSL_get_verify_result(ssl_);
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH ||
      verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    // The chain is not verified when verification fails, but the peer's
    // chain as received is kept; its first certificate is the server's.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
    X509* leaf = sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    cause = fmt::format(
        "certificate verify failed: the certificate is for {}, not {}",
        CertificateNames(leaf), server_name);
    ERR_clear_error();
  } else if (verify != X509_V_OK) {
    cause = fmt::format("certificate verify failed: {}",
                        X509_verify_cert_error_string(verify));
    ERR_clear_error();
  } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    cause = errno == 0 ? "connection closed during handshake" : strerror(errno);
  } else {
    // Plain text where a TLS record should be: a port that speaks SMTP
    // before any handshake.
    if (ERR_GET_LIB(ERR_peek_error()) == ERR_LIB_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_WRONG_VERSION_NUMBER) {
      code = ErrorCode::kNotTls;
    }
    cause = TakeOpenSslError();
  }
  return Error(fmt::format("tls: {}", cause), code);
}

}  // namespace parcelo::net
