// RSA key pairs for the gateway's encrypted sign-in, and the decryption it checks passwords with.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "gateway/gateway.h"

namespace quillfen::testgw {
namespace {

// Deleters for the unique_ptrs below, so each OpenSSL object is freed on every return and every
// throw.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// BIO_get_mem_data points `data` at the BIO's own buffer and returns its length. The string copies
// it before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Accepts only the canonical Base64 form: a non-empty multiple of four characters whose decoded
// bytes encode back to exactly the same text.
std::optional<std::vector<unsigned char>> strict_base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock writes three bytes for every four characters, padding included. So 344
  // characters need room for 258 bytes.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // The decoder counts each padding character as a zero byte, so these are trimmed. "QQ==" decodes
  // to 3 bytes, of which 1 is real.
  if (text.ends_with("==")) {
    len -= 2;
  } else if (text.ends_with('=')) {
    len -= 1;
  }
  out.resize(len);
  // Only the canonical form counts: no white space, no line breaks, the standard alphabet.
  std::string again(4 * ((len + 2) / 3) + 1, '\0');
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), out.data(), static_cast<int>(len));
  again.resize(static_cast<std::size_t>(m));
  if (again != text) return std::nullopt;
  return out;
}

}  // namespace

// Keeps only the PEM texts of the new key. With no cipher given, the private key is written
// unencrypted. Any OpenSSL failure throws.
std::shared_ptr<const RsaKeyPair> RsaKeyPair::generate(int bits) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) throw std::runtime_error("test gateway: RSA key generation failed");
  std::unique_ptr<BIO, BioFree> pub(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> priv(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1 ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("test gateway: writing the RSA key failed");
  }
  auto pair = std::make_shared<RsaKeyPair>();
  pair->public_pem = bio_text(pub.get());
  pair->private_pem = bio_text(priv.get());
  pair->bits = bits;
  return pair;
}

std::shared_ptr<const RsaKeyPair> RsaKeyPair::shared_2048() {
  // A function-local static is built on the first call only, and concurrent first calls wait for
  // that one key.
  static const std::shared_ptr<const RsaKeyPair> keys = generate(2048);
  return keys;
}

std::optional<std::string> RsaKeyPair::decrypt_base64(std::string_view base64) const {
  const auto cipher = strict_base64_decode(base64);
  // An RSA ciphertext is exactly the modulus length, 256 bytes for 2048 bits. Any other length is
  // refused before the key is parsed.
  if (!cipher || cipher->size() != static_cast<std::size_t>(bits / 8)) return std::nullopt;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  // The first call, with a null buffer, only reports an upper bound on the plaintext size. The
  // second call decrypts and sets `len` to the real length, which the resize then applies.
  std::size_t len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher->data(), cipher->size()) != 1) return std::nullopt;
  std::string plain(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher->data(),
                       cipher->size()) != 1) {
    return std::nullopt;
  }
  plain.resize(len);
  return plain;
}

}  // namespace quillfen::testgw
