#ifndef PARCELO_SMTP_SESSION_OPTIONS_H_
#define PARCELO_SMTP_SESSION_OPTIONS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/connection.h"
#include "net/dial.h"
#include "net/tls_config.h"

namespace parcelo::smtp {

// Opens a connection to "host:port", with TLS from the first byte when
// `tls` is given.
using Dialer = std::function<Error(
    const std::string& hostport, const net::TlsClientConfig* tls,
    const net::Timeouts& timeouts, std::unique_ptr<net::Connection>* out)>;

// How a session reaches its server and how long it waits (after RFC 5321
// section 4.5.3.2): a scheduled run must never hang for ever.
struct SessionOptions {
  net::Timeouts timeouts;
  // The reply to the end of the data may take the server longer.
  std::chrono::milliseconds data_end_timeout{std::chrono::minutes(10)};
  // A plain connection still silent this long is most likely a port that
  // waits for a TLS handshake: worth a word while the wait goes on.
  std::chrono::milliseconds greeting_warning{std::chrono::seconds(10)};
  Dialer dial = [](const std::string& hostport, const net::TlsClientConfig* tls,
                   const net::Timeouts& timeouts,
                   std::unique_ptr<net::Connection>* out) {
    return net::Dial(hostport, tls, timeouts, net::SystemResolver(), out);
  };
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_SESSION_OPTIONS_H_
