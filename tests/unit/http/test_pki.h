// A throw-away certificate authority made at test time, for TLS loopback servers.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace quillfen::http::testkit {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct Identity {
  Key key;
  Cert cert;
};

class TestCa {
 public:
  TestCa();  // a fresh P-256 root named "Quillfen Test Root"

  // A server certificate for the given subjectAltName entries ("IP:127.0.0.1", "DNS:localhost").
  Identity issue(const std::vector<std::string>& alt_names) const;
  std::string pem() const;  // the root certificate, for ClientOptions::ca_pem

 private:
  Identity root_;
};

std::string to_pem(X509* cert);

}  // namespace quillfen::http::testkit
