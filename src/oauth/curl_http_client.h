#ifndef PARCELO_OAUTH_CURL_HTTP_CLIENT_H_
#define PARCELO_OAUTH_CURL_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "oauth/http_client.h"

namespace parcelo::oauth {

struct HttpOptions {
  // An HTTP proxy; empty: none, whatever the environment says.
  std::string proxy;
  // PEM certificates to trust instead of the system's store; empty: none.
  std::string ca_file;
  // The whole request, from the first connect to the last byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  size_t max_body = 64 * 1024;
  // A signal ends the request at once (within about a second).
  Interrupts* interrupts = &ProcessInterrupts();
};

// libcurl, verifying the server the way the SMTP side does: OpenSSL's
// default trust store (which honours SSL_CERT_FILE and SSL_CERT_DIR), the
// certificate's name, TLS 1.2 at least. Redirects are not followed.
// libcurl itself is opened at the first request.
std::unique_ptr<HttpClient> NewCurlHttpClient(const HttpOptions& options);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_CURL_HTTP_CLIENT_H_
