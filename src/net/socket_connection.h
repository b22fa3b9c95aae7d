#ifndef PARCELO_NET_SOCKET_CONNECTION_H_
#define PARCELO_NET_SOCKET_CONNECTION_H_

#include <chrono>
#include <memory>

#include "net/connection.h"

typedef struct ssl_st SSL;

namespace parcelo::net {

// A TCP connection on a non-blocking socket, optionally carrying TLS. Every
// wait is bounded: reads by the read time-out, writes by the write time-out
// (a write that makes no progress for that long fails), the handshake by
// the connect time-out.
class SocketConnection : public Connection {
 public:
  SocketConnection(int fd, const Timeouts& timeouts);
  ~SocketConnection() override;

  Error Read(char* buf, size_t cap, size_t* n) override;
  Error Write(std::string_view data) override;
  Error StartTls(const TlsClientConfig& config) override;
  void SetReadTimeout(std::chrono::milliseconds timeout) override;
  bool HasInput() override;
  void Shutdown() override;
  void Close() override;
  std::string TlsDescription() const override;

 private:
  // Whole records of the TLS layer gathered before they are sent.
  static constexpr int kTlsWriteBuffer = 256 * 1024;

  Error FlushTls();
  // Makes `ssl_` for `config` on the socket, with a buffered writer.
  Error NewTlsSession(const TlsClientConfig& config);
  // Why the handshake failed with `err` (from SSL_get_error).
  Error HandshakeError(int err, const std::string& server_name);
  Error TlsWriteError(int err);
  // Wait until the socket has `events` (POLLIN or POLLOUT: TLS may need
  // either for a read or a write), at most until the read deadline, or for
  // the write time-out.
  Error WaitWithinReadDeadline(short events);
  Error WaitWithinWriteTimeout(short events);

  int fd_;
  SSL* ssl_ = nullptr;
  Timeouts timeouts_;
  std::chrono::steady_clock::time_point read_deadline_;
};

}  // namespace parcelo::net

#endif  // PARCELO_NET_SOCKET_CONNECTION_H_
