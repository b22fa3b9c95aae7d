/*
 * Key and token helpers built on OpenSSL. They parse an unencrypted PEM private key and insist on
 * RSA, compute a certificate's SHA-256 thumbprint after matching it to that key, and sign a header
 * and claims as an RS256 token. Base64Url encodes both the thumbprint and each part of the token.
 * MemoryBio feeds strings to the PEM readers, and the unique_ptr deleters free each OpenSSL object
 * on every return path.
 */
#include "oauth/jwt.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "net/tls_error.h"

namespace parcelo::oauth {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::unique_ptr<BIO, BioDeleter> MemoryBio(std::string_view data) {
  // A read-only memory BIO uses the bytes in place, so `data` must outlive it.
  return std::unique_ptr<BIO, BioDeleter>(
      BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// Never asks a terminal for a passphrase: an encrypted key fails.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string Base64Url(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The padded length is an upper bound on the unpadded output.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit alphabet indexes.
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and two give three, with no '=' added: "f" becomes "Zg"
  // and "fo" becomes "Zm8".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (rest == 2) out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

Error ParsePrivateKey(std::string_view pem, Pkey* key) {
  // The queue is cleared before and after the read so a failed parse leaves no stale error for a
  // later TakeOpenSslError.
  ERR_clear_error();
  auto bio = MemoryBio(pem);
  if (!bio) return Error("out of memory");
  EVP_PKEY* k =
      PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr);
  ERR_clear_error();
  if (k == nullptr) {
    return Error(
        "not a PEM private key without a passphrase (\"-----BEGIN PRIVATE "
        "KEY-----\")");
  }
  // The key is stored before the type check, so after the RSA error `key` still holds the parsed
  // non-RSA key.
  key->reset(k);
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) {
    return Error("not an RSA key; the token endpoint takes RS256 signatures");
  }
  return {};
}

Error CertificateThumbprint(std::string_view pem, EVP_PKEY* key,
                            std::string* thumbprint) {
  ERR_clear_error();
  auto bio = MemoryBio(pem);
  if (!bio) return Error("out of memory");
  std::unique_ptr<X509, X509Deleter> cert(
      PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!cert) {
    return Error("not a PEM certificate (\"-----BEGIN CERTIFICATE-----\")");
  }
  // Fails when the certificate's public key is not the pair of `key`; the error queue is cleared
  // to drop OpenSSL's reason.
  if (X509_check_private_key(cert.get(), key) != 1) {
    ERR_clear_error();
    return Error("the certificate does not belong to client_key_file");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // SHA-256 over the certificate's DER encoding; `n` comes back as 32.
  if (X509_digest(cert.get(), EVP_sha256(), digest, &n) != 1) {
    return Error(fmt::format("digest: {}", net::TakeOpenSslError()));
  }
  *thumbprint =
      Base64Url(std::string_view(reinterpret_cast<const char*>(digest), n));
  return {};
}

Error SignRs256(std::string_view header_json, std::string_view claims_json,
                EVP_PKEY* key, std::string* jwt) {
  std::string input = Base64Url(header_json) + "." + Base64Url(claims_json);
  ERR_clear_error();
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  auto data = reinterpret_cast<const unsigned char*>(input.data());
  // The first DigestSign call, with a null buffer, only reports the largest signature length in
  // `len`.
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, input.size()) != 1) {
    return Error(fmt::format("signing: {}", net::TakeOpenSslError()));
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]),
                     &len, data, input.size()) != 1) {
    return Error(fmt::format("signing: {}", net::TakeOpenSslError()));
  }
  // The second call sets `len` to the actual length, and resize trims the string to it.
  signature.resize(len);
  *jwt = input + "." + Base64Url(signature);
  return {};
}

}  // namespace parcelo::oauth
