/*
 * Tests the token helpers. Base64Url is checked against known encodings, SignRs256 by decoding
 * each part and verifying the signature with the matching key but not another, ParsePrivateKey by
 * its two refusals, and CertificateThumbprint against an independently computed digest of the
 * certificate's DER.
 */
#include "oauth/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "tests/support/test_keys.h"

namespace parcelo::oauth {
namespace {

using testing::FromBase64Url;

TEST(Base64UrlTest, NoPaddingUrlAlphabet) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xfb\xff\xbf", "-_-_"},
      // RFC 7515 appendix A.1's header, with its line break.
      {"{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}",
       "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Url(c.in), c.out) << c.in;
}

TEST(SignRs256Test, VerifiesWithThePublicKey) {
  Pkey key;
  ASSERT_FALSE(ParsePrivateKey(testing::RsaKeyPem(), &key));
  std::string jwt;
  ASSERT_FALSE(
      SignRs256(R"({"alg":"RS256"})", R"({"sub":"m"})", key.get(), &jwt));
  // Different positions for the first and last dot mean the token has at least two dots, giving
  // the three parts checked below.
  size_t dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  EXPECT_EQ(FromBase64Url(jwt.substr(0, dot1)), R"({"alg":"RS256"})");
  EXPECT_EQ(FromBase64Url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"sub":"m"})");
  std::string signature = FromBase64Url(jwt.substr(dot2 + 1));
  EXPECT_TRUE(testing::VerifyRs256(testing::RsaKeyPem(), jwt.substr(0, dot2),
                                   signature));
  // RsaKeyPem(1) is a different key, so the same signature must fail to verify.
  EXPECT_FALSE(testing::VerifyRs256(testing::RsaKeyPem(1), jwt.substr(0, dot2),
                                    signature));
}

TEST(ParsePrivateKeyTest, RefusesWhatCannotSign) {
  Pkey key;
  EXPECT_EQ(ParsePrivateKey("not a key", &key).message(),
            "not a PEM private key without a passphrase (\"-----BEGIN "
            "PRIVATE KEY-----\")");
  // A freshly generated P-256 key is valid PEM but not RSA, so the second refusal applies.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string ec_pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  EXPECT_EQ(ParsePrivateKey(ec_pem, &key).message(),
            "not an RSA key; the token endpoint takes RS256 signatures");
}

TEST(CertificateThumbprintTest, Sha256OfTheDerAndTheKeyMustMatch) {
  std::string der;
  std::string cert = testing::SelfSignedPem(testing::RsaKeyPem(), &der);
  unsigned char digest[32];
  unsigned int n = 0;
  // The expected thumbprint is computed directly from the DER, without going through
  // CertificateThumbprint.
  EVP_Digest(der.data(), der.size(), digest, &n, EVP_sha256(), nullptr);
  Pkey key, other;
  ASSERT_FALSE(ParsePrivateKey(testing::RsaKeyPem(), &key));
  ASSERT_FALSE(ParsePrivateKey(testing::RsaKeyPem(1), &other));
  std::string thumbprint;
  ASSERT_FALSE(CertificateThumbprint(cert, key.get(), &thumbprint));
  EXPECT_EQ(thumbprint,
            Base64Url(std::string(reinterpret_cast<char*>(digest), n)));
  // A key that is not the certificate's pair must be refused.
  EXPECT_EQ(CertificateThumbprint(cert, other.get(), &thumbprint).message(),
            "the certificate does not belong to client_key_file");
  EXPECT_EQ(CertificateThumbprint("x", key.get(), &thumbprint).message(),
            "not a PEM certificate (\"-----BEGIN CERTIFICATE-----\")");
}

}  // namespace
}  // namespace parcelo::oauth
