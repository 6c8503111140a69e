/*
 * Builds a throw-away PKI with OpenSSL. Each certificate gets a fresh P-256 key and a shell valid
 * from an hour ago until a day ahead. TestCa self-signs one such shell as the CA root, and issue
 * signs server leaves for given subjectAltName entries with the root key. Any OpenSSL failure
 * throws std::runtime_error through check, so a broken setup ends the test instead of yielding
 * half-made certificates. to_pem turns a certificate into PEM text for the client's ca_pem option.
 */
#include "unit/http/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quillfen::http::testkit {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is passed so the authority key identifier can be read from the issuer's subject key
  // identifier. For the root, the certificate is its own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "adding extension");
}

Cert new_cert(const std::string& common_name, EVP_PKEY* key) {
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The value 2 means X.509 v3, which the extensions added later require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 128-bit random serial positive when it is read as a DER
  // integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Backdating by an hour tolerates small clock differences between this process and the verifier.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

}  // namespace

TestCa::TestCa() {
  root_.key = new_key();
  root_.cert = new_cert("Quillfen Test Root", root_.key.get());
  X509* cert = root_.cert.get();
  // Issuer equals subject, so the root is self-signed. The subject key identifier is added before
  // the authority key identifier that copies it.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  add_extension(cert, cert, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, root_.key.get(), EVP_sha256()) > 0, "signing root");
}

Identity TestCa::issue(const std::vector<std::string>& alt_names) const {
  Identity id;
  id.key = new_key();
  id.cert = new_cert("Quillfen Test Server", id.key.get());
  X509* cert = id.cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(root_.cert.get()));
  std::string san;
  for (const auto& entry : alt_names) san += (san.empty() ? "" : ",") + entry;
  add_extension(cert, root_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, root_.cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert, root_.cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert, root_.cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert, root_.cert.get(), NID_authority_key_identifier, "keyid");
  add_extension(cert, root_.cert.get(), NID_subject_alt_name, san);
  check(X509_sign(cert, root_.key.get(), EVP_sha256()) > 0, "signing server certificate");
  return id;
}

std::string TestCa::pem() const { return to_pem(root_.cert.get()); }

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
  char* data = nullptr;
  // The memory BIO owns data, so it is copied into the string before BIO_free releases it.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace quillfen::http::testkit
