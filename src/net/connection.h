#ifndef PARCELO_NET_CONNECTION_H_
#define PARCELO_NET_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/tls_config.h"

namespace parcelo::net {

struct Timeouts {
  // Opening the TCP connection and the TLS handshake.
  std::chrono::milliseconds connect{std::chrono::seconds(60)};
  // Waiting for bytes to read.
  std::chrono::milliseconds read{std::chrono::minutes(5)};
  // A write that makes no progress for this long fails.
  std::chrono::milliseconds write{std::chrono::minutes(3)};
};

// A byte stream to a server, plain or TLS.
class Connection {
 public:
  virtual ~Connection() = default;

  // Reads at least one byte into `buf` (at most `cap`), setting `*n`. The end
  // of the stream is the error "EOF" (ErrorCode::kEndOfStream).
  virtual Error Read(char* buf, size_t cap, size_t* n) = 0;
  // Writes every byte or fails.
  virtual Error Write(std::string_view data) = 0;
  // Makes the TLS handshake as client over this connection.
  virtual Error StartTls(const TlsClientConfig& config) = 0;
  // Reads from now on fail once `timeout` has passed since this call: the
  // time allowed for one whole reply, however slowly it trickles in.
  virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;
  // Whether the peer has sent something not yet read (or closed its end),
  // without waiting.
  virtual bool HasInput() = 0;
  // Ends the connection in order without waiting for the peer: over TLS,
  // sends close_notify (the peer's is not awaited). Then as Close.
  virtual void Shutdown() = 0;
  // Drops the connection at once; further reads and writes fail with "use
  // of closed network connection".
  virtual void Close() = 0;
  // The TLS version and cipher in use, as "TLSv1.3 TLS_AES_256_GCM_SHA384";
  // empty without TLS.
  virtual std::string TlsDescription() const { return ""; }
};

}  // namespace parcelo::net

#endif  // PARCELO_NET_CONNECTION_H_
