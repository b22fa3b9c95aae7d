/*
 * Builds the OpenSSL client context for one server name and offers helpers to check PEM
 * certificates and recognise IP literals. New applies the protocol limits, suites, groups and
 * no-resumption settings in turn. Then, unless verification is off, it loads the roots and sets
 * either the host name or the IP address to verify. Any failing step leaves an object whose ctx()
 * is null and whose error() names the step, so callers must check ctx() before use.
 */
#include "net/tls_config.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/tls_error.h"

namespace parcelo::net {
namespace {

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char* kGroups = "P-521:P-384:P-256";
// TLS 1.3 suites: OpenSSL's three, AES-128-GCM first since it is the
// fastest of them on processors with AES instructions, and as strong as
// the connection needs.
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256";

// Strips one pair of brackets, e.g. "[::1]" to "::1". The size check leaves "[]" unchanged.
std::string Unbracket(const std::string& host) {
  if (host.size() >= 3 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

Error CheckCaCertificates(const std::string& pem) {
  InitOpenSsl();
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Error(TakeOpenSslError());
  // Counts every certificate OpenSSL can parse from the text. A key-only PEM or empty text yields
  // zero.
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  // The end of the text also leaves an error behind.
  ERR_clear_error();
  if (count == 0) return Error("it holds no PEM certificate");
  return {};
}

bool IsIpLiteral(const std::string& host) {
  std::string h = Unbracket(host);
  // Sized for an IPv6 address, which is large enough for IPv4 as well. inet_pton returns 1 only on
  // a full match.
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

std::shared_ptr<const TlsClientConfig> TlsClientConfig::New(
    const std::string& server_name, bool insecure_skip_verify,
    const std::string& ca_file) {
  // The constructor is private, so std::make_shared cannot reach it and the object is made with
  // new.
  std::shared_ptr<TlsClientConfig> c(new TlsClientConfig());
  c->server_name_ = server_name;
  c->insecure_skip_verify_ = insecure_skip_verify;

  // Records the step and OpenSSL's queued error, frees any context and nulls it. New therefore
  // never returns null, only an object with a null ctx().
  auto fail = [&](const char* what) {
    c->error_ = Error(fmt::format("tls: {}: {}", what, TakeOpenSslError()));
    if (c->ctx_ != nullptr) SSL_CTX_free(c->ctx_);
    c->ctx_ = nullptr;
    return c;
  };

  InitOpenSsl();
  ERR_clear_error();
  c->ctx_ = SSL_CTX_new(TLS_client_method());
  if (c->ctx_ == nullptr) return fail("creating context");
  SSL_CTX* ctx = c->ctx_;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return fail("setting the lowest version");
  }
  if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    return fail("setting the cipher suites");
  }
  if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) {
    return fail("setting the TLS 1.3 suites");
  }
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    return fail("setting the groups");
  }
  // With the session cache off and tickets disabled, no session can be resumed; the test checks
  // that no ticket extension is offered.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);

  // Skips the roots and name checks entirely; the server name is still kept for SNI.
  if (insecure_skip_verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return c;
  }
  if (!ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
      return fail("loading the CA file");
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return fail("loading the system's trusted roots");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  std::string name = Unbracket(server_name);
  int ok;
  // IP literals are verified against the certificate's addresses. In the tests, "[::1]" is stored
  // in the expanded form 0:0:0:0:0:0:0:1.
  if (IsIpLiteral(server_name)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    // The name check is made with OpenSSL's X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS flag.
    X509_VERIFY_PARAM_set_hostflags(param,
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  if (ok != 1) return fail("setting the name to verify");
  return c;
}

// ctx_ may already be null after a failed New, since the fail lambda frees and nulls it.
TlsClientConfig::~TlsClientConfig() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::string TlsClientConfig::sni() const {
  if (server_name_.empty() || IsIpLiteral(server_name_)) return "";
  return server_name_;
}

}  // namespace parcelo::net
