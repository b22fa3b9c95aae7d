/*
 * Lists the names a server certificate covers. Names come from its subject alternative names: DNS
 * entries as raw text and 4- or 16-byte IP entries as dotted or colon form. When there are none,
 * the subject's first common name is used. The result is joined with ", ", or is "no name".
 */
#include "net/certificate_names.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

namespace parcelo::net {
namespace {

std::string Text(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

std::string IpText(const ASN1_OCTET_STRING* ip) {
  char buf[INET6_ADDRSTRLEN] = "";
  const unsigned char* p = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  // An IP entry of any other length leaves buf empty, so its name is empty text.
  if (n == 4) inet_ntop(AF_INET, p, buf, sizeof buf);
  if (n == 16) inet_ntop(AF_INET6, p, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string CertificateNames(X509* cert) {
  if (cert == nullptr) return "no name";
  std::vector<std::string> names;
  // The decoded extension is owned here and freed below. A certificate without it gives null,
  // which OpenSSL's stack count treats as empty.
  auto* sans = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) names.push_back(Text(n->d.dNSName));
    if (n->type == GEN_IPADD) names.push_back(IpText(n->d.iPAddress));
  }
  GENERAL_NAMES_free(sans);
  // The common name is consulted only when no DNS or IP name was found, even if it differs from
  // them.
  if (names.empty()) {
    X509_NAME* subject = X509_get_subject_name(cert);
    int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (i >= 0) {
      names.push_back(
          Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i))));
    }
  }
  if (names.empty()) return "no name";
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace parcelo::net
