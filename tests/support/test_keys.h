/*
 * Gives tests OpenSSL-based helpers for signing: a cached RSA private key as PEM, a self-signed
 * certificate built from it, an RS256 signature check and a base64url decoder. Key PEM strings
 * from RsaKeyPem go into the other helpers, which each parse them again through ReadKey. Each
 * helper frees the OpenSSL objects it creates before returning. The only shared state is the
 * two-slot cache inside RsaKeyPem.
 */
#ifndef PARCELO_TESTS_SUPPORT_TEST_KEYS_H_
#define PARCELO_TESTS_SUPPORT_TEST_KEYS_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

namespace parcelo::testing {

// A throw-away RSA key as PEM (PKCS #8), made once per process: key
// generation is slow.
inline const std::string& RsaKeyPem(int which = 0) {
  // There are two slots, so `which` must be 0 or 1. Each slot is filled on first use and then
  // returned unchanged, so tests can hold two distinct keys.
  static std::string pems[2];
  std::string& pem = pems[which];
  if (pem.empty()) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer with no terminator, so the copy must use
    // the length n and must be made before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(key);
  }
  return pem;
}

// The caller owns the returned key and frees it with EVP_PKEY_free; the result is null if the PEM
// does not parse.
inline EVP_PKEY* ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// A self-signed certificate for the key in `key_pem`, as PEM and as DER.
inline std::string SelfSignedPem(const std::string& key_pem,
                                 std::string* der = nullptr) {
  EVP_PKEY* key = ReadKey(key_pem);
  X509* cert = X509_new();
  // The field is zero-based, so 2 marks an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // The certificate is valid from now for 3600 seconds, one hour.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("app"), -1,
                             -1, 0);
  // Setting the issuer to the subject name is what makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  if (der != nullptr) {
    unsigned char* out = nullptr;
    // Given a null `out`, i2d_X509 allocates the buffer itself, which is why it is freed once
    // copied.
    int len = i2d_X509(cert, &out);
    der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
  }
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

// Whether `signature` is key's RS256 signature of `input`.
inline bool VerifyRs256(const std::string& key_pem, const std::string& input,
                        const std::string& signature) {
  EVP_PKEY* key = ReadKey(key_pem);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx,
                       reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// base64url back to bytes, for checking what was signed.
inline std::string FromBase64Url(std::string s) {
  // EVP_DecodeBlock accepts only standard base64, so the URL alphabet is mapped back and the
  // padding is restored.
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4 != 0) s += '=';
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  // EVP_DecodeBlock counts padding as decoded bytes, so one byte is dropped for each '='. For
  // example, "YQ" becomes "YQ==", decodes to 3 bytes and is trimmed to 1, "a".
  out.resize(static_cast<size_t>(n) - (s.ends_with("==")  ? 2
                                       : s.ends_with('=') ? 1
                                                          : 0));
  return out;
}

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_SUPPORT_TEST_KEYS_H_
