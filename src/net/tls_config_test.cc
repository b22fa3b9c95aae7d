/*
 * Checks the client settings by what they actually put on the wire and into OpenSSL. A client
 * writes its ClientHello into memory, and a server context parses it in a callback that records
 * the suites, groups, SNI and ticket extension. The other tests read the verify mode and the name
 * or IP to check, and cover CheckCaCertificates and a CA file that cannot be loaded.
 */
#include "net/tls_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tests/support/test_keys.h"

namespace parcelo::net {
namespace {

using ::testing::ElementsAre;

// What the client offers, read off its ClientHello: the client writes the
// hello into memory, and a server context parses it and stops.
struct ClientHello {
  std::vector<unsigned> suites;  // without TLS 1.3 suites and signalling values
  std::vector<unsigned> groups;
  std::string sni;
  bool session_ticket = false;
};

// Called by the server during SSL_accept with the parsed hello. It fills the ClientHello passed as
// `arg`.
int Capture(SSL* s, int*, void* arg) {
  auto* hello = static_cast<ClientHello*>(arg);
  const unsigned char* p;
  size_t len = SSL_client_hello_get0_ciphers(s, &p);
  // Suites are two-byte big-endian IDs; `i + 1 < len` ignores an odd trailing byte.
  for (size_t i = 0; i + 1 < len; i += 2) {
    unsigned id = p[i] << 8 | p[i + 1];
    if ((id >> 8) != 0x13 && id != 0x00FF) hello->suites.push_back(id);
  }
  if (SSL_client_hello_get0_ext(s, TLSEXT_TYPE_supported_groups, &p, &len)) {
    // The groups extension starts with a two-byte list length, so parsing begins at byte 2.
    for (size_t i = 2; i + 1 < len; i += 2)
      hello->groups.push_back(p[i] << 8 | p[i + 1]);
  }
  // The extension opens with a two-byte list length, a one-byte name type and a two-byte name
  // length, so the first name begins at byte 5.
  if (SSL_client_hello_get0_ext(s, TLSEXT_TYPE_server_name, &p, &len) &&
      len > 5) {
    hello->sni.assign(reinterpret_cast<const char*>(p) + 5, len - 5);
  }
  hello->session_ticket =
      SSL_client_hello_get0_ext(s, TLSEXT_TYPE_session_ticket, &p, &len) == 1;
  // Returning an error aborts the handshake once the hello has been recorded.
  return SSL_CLIENT_HELLO_ERROR;  // enough seen
}

ClientHello Offered(const TlsClientConfig& config) {
  ClientHello hello;
  SSL* client = SSL_new(config.ctx());
  BIO* to_server = BIO_new(BIO_s_mem());
  BIO* to_client = BIO_new(BIO_s_mem());
  // The client reads from `to_client`, which stays empty, and writes its hello into `to_server`.
  SSL_set_bio(client, to_client, to_server);
  std::string sni = config.sni();
  if (!sni.empty()) SSL_set_tlsext_host_name(client, sni.c_str());
  SSL_connect(client);  // writes the hello, then wants to read

  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_client_hello_cb(server_ctx, Capture, &hello);
  SSL* server = SSL_new(server_ctx);
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(to_server, &mem);
  // The server reads a copy of the hello bytes; its own output goes to a fresh memory BIO that is
  // freed with it.
  BIO* in = BIO_new_mem_buf(mem->data, static_cast<int>(mem->length));
  SSL_set_bio(server, in, BIO_new(BIO_s_mem()));
  SSL_accept(server);
  SSL_free(server);
  SSL_CTX_free(server_ctx);
  SSL_free(client);
  return hello;
}

TEST(TlsClientConfigTest, OffersExactlyTheConfiguredProtocol) {
  auto config = TlsClientConfig::New("mail.example.com", false);
  ASSERT_NE(config->ctx(), nullptr) << config->error().message();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(config->ctx()), TLS1_2_VERSION);
  // A maximum of 0 means no upper limit was set.
  EXPECT_EQ(SSL_CTX_get_max_proto_version(config->ctx()), 0);  // library's best
  EXPECT_EQ(SSL_CTX_get_session_cache_mode(config->ctx()), SSL_SESS_CACHE_OFF);

  ClientHello hello = Offered(*config);
  // The expected values must match the configured TLS 1.2 suites and groups exactly, in the
  // configured order.
  EXPECT_THAT(hello.suites, ElementsAre(0xC02C, 0xC030, 0xC02B, 0xC02F));
  EXPECT_THAT(hello.groups, ElementsAre(25, 24, 23));
  EXPECT_EQ(hello.sni, "mail.example.com");
  EXPECT_FALSE(hello.session_ticket);

  // An IP literal sends no SNI.
  EXPECT_EQ(Offered(*TlsClientConfig::New("127.0.0.1", false)).sni, "");
}

TEST(TlsClientConfigTest, VerifiesTheServerName) {
  struct Case {
    const char* name;
    bool insecure;
    int mode;
    const char* host;  // the name checked, or null
    const char* ip;    // the address checked, or null
    const char* sni;
  } cases[] = {
      {"mail.example.com", false, SSL_VERIFY_PEER, "mail.example.com", nullptr,
       "mail.example.com"},
      {"127.0.0.1", false, SSL_VERIFY_PEER, nullptr, "127.0.0.1", ""},
      {"[::1]", false, SSL_VERIFY_PEER, nullptr, "0:0:0:0:0:0:0:1", ""},
      {"mail.example.com", true, SSL_VERIFY_NONE, nullptr, nullptr,
       "mail.example.com"},
  };
  // A host name sets only the name to check and an IP literal only the address. With verification
  // off, neither is set, yet SNI is still sent.
  for (const Case& c : cases) {
    auto config = TlsClientConfig::New(c.name, c.insecure);
    ASSERT_NE(config->ctx(), nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(config->ctx()), c.mode) << c.name;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(config->ctx());
    const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
    EXPECT_EQ(host ? std::string(host) : "", c.host ? c.host : "") << c.name;
    // The get1 call returns an allocated copy, which is freed with OPENSSL_free.
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
    EXPECT_EQ(ip ? std::string(ip) : "", c.ip ? c.ip : "") << c.name;
    OPENSSL_free(ip);
    EXPECT_EQ(config->sni(), c.sni);
  }
}

}  // namespace
}  // namespace parcelo::net

namespace parcelo::net {
namespace {

TEST(CheckCaCertificatesTest, WantsAtLeastOneCertificate) {
  // One certificate or two concatenated ones pass; empty text and a lone key hold none.
  const std::string cert = testing::SelfSignedPem(testing::RsaKeyPem());
  EXPECT_FALSE(CheckCaCertificates(cert));
  EXPECT_FALSE(CheckCaCertificates(cert + cert));
  EXPECT_EQ(CheckCaCertificates("").message(), "it holds no PEM certificate");
  EXPECT_EQ(CheckCaCertificates(testing::RsaKeyPem()).message(),
            "it holds no PEM certificate");
}

// A missing CA file still yields an object, with a null ctx() and an error that names the failing
// step.
TEST(TlsClientConfigTest, CaFileThatCannotBeLoadedFailsTheSettings) {
  auto config =
      TlsClientConfig::New("mail.example.com", false, "/nonexistent/ca.pem");
  EXPECT_EQ(config->ctx(), nullptr);
  EXPECT_TRUE(
      config->error().message().starts_with("tls: loading the CA file: "))
      << config->error().message();
}

}  // namespace
}  // namespace parcelo::net
