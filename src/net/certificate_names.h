#ifndef PARCELO_NET_CERTIFICATE_NAMES_H_
#define PARCELO_NET_CERTIFICATE_NAMES_H_

#include <string>

typedef struct x509_st X509;

namespace parcelo::net {

// The names a server certificate is valid for, as a line says them: its
// DNS names and IP addresses ("mx.other.test, 192.0.2.1"), or its common
// name when it has neither; "no name" when it has none at all.
std::string CertificateNames(X509* cert);

}  // namespace parcelo::net

#endif  // PARCELO_NET_CERTIFICATE_NAMES_H_
