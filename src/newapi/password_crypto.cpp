/*
 * Encrypts a password with an RSA public key given as PEM and returns the ciphertext in Base64.
 * The key text must start with one PEM block labelled exactly "PUBLIC KEY", decoded as
 * SubjectPublicKeyInfo and required to be RSA, then used with PKCS#1 v1.5 padding. OpenSSL objects
 * are held by unique_ptrs with matching free functions, so each early return releases them.
 */
#include "newapi/password_crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace quillfen {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// The newest entry of this thread's OpenSSL error queue, or `fallback`; empties the queue.
std::string openssl_error(const char* fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

AppError key_error(const std::string& why) { return AppError::crypto("公钥解析失败: " + why); }
AppError encrypt_error(const std::string& why) { return AppError::crypto("加密失败: " + why); }

}  // namespace

Result<std::string> encrypt_password(std::string_view public_key_pem, std::string_view password) {
  // Clearing first keeps errors left on this thread by earlier unrelated calls out of the messages
  // below.
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return std::unexpected(key_error(openssl_error("out of memory")));
  // The first PEM block must be labelled "PUBLIC KEY": OpenSSL's own PUBKEY reader also takes
  // other labels ("RSA PUBLIC KEY" and the like), so the label is checked here.
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_length = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &der, &der_length) != 1) {
    return std::unexpected(key_error(openssl_error("no PEM block")));
  }
  const std::string label = name;
  OPENSSL_free(name);
  OPENSSL_free(header);
  std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> der_owner(der);
  if (label != "PUBLIC KEY") return std::unexpected(key_error("PEM label \"" + label + "\" is not \"PUBLIC KEY\""));
  // d2i_PUBKEY advances the cursor it is given, so a copy is passed and der still points at the
  // buffer that der_owner frees.
  const unsigned char* cursor = der;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, der_length));
  if (!key) return std::unexpected(key_error(openssl_error("not a SubjectPublicKeyInfo")));
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) return std::unexpected(key_error("the key is not an RSA key"));

  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::unexpected(encrypt_error(openssl_error("the key cannot encrypt")));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(password.data());
  std::size_t length = 0;
  // This first call, with a null output, only asks for the buffer size needed.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, password.size()) != 1) {
    return std::unexpected(encrypt_error(openssl_error("the key cannot encrypt")));
  }
  std::vector<unsigned char> cipher(length);
  // This call can still fail when the password is too long for PKCS#1 padding: with a 2048-bit key
  // at most 245 bytes fit.
  if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &length, in, password.size()) != 1) {
    return std::unexpected(encrypt_error(openssl_error("the password does not fit the key")));
  }
  cipher.resize(length);

  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL, hence the extra
  // byte; 256 cipher bytes need 4*86+1 = 345.
  std::string base64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), cipher.data(), static_cast<int>(cipher.size()));
  // The returned count excludes the NUL, so resizing drops it.
  base64.resize(static_cast<std::size_t>(written));
  return base64;
}

}  // namespace quillfen
