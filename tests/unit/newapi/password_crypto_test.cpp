/*
 * Exercises encrypt_password, which takes an RSA public key as PEM text and returns the encrypted
 * password as Base64. Key pairs come from the test gateway, whose decryption confirms each round
 * trip. The tests pin down the output's shape, that padding is random, the byte limit set by the
 * key size, the refusal of any other kind of key block, and the error kind and message prefixes
 * returned.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "gateway/gateway.h"
#include "newapi/password_crypto.h"

namespace quillfen {
namespace {

using testgw::RsaKeyPair;

// Accepts only the standard Base64 alphabet, with a length that is a nonzero multiple of four and
// '=' allowed only in the last two places.
bool canonical_base64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alpha && !(c == '=' && i >= s.size() - 2)) return false;
  }
  return true;
}

// A 2048-bit key always gives 256 bytes of ciphertext, which Base64 writes as 86 groups of four,
// 344 characters. 245 bytes, the key's 256 less the 11 the padding needs, is the longest password
// that fits.
TEST(EncryptPassword, GatewayDecryptsWhatFitsTheKey) {
  const auto keys = RsaKeyPair::shared_2048();
  for (const std::string& password : {std::string(), std::string("pässwörd 密码 😀"), std::string(245, 'x')}) {
    auto cipher = encrypt_password(keys->public_pem, password);
    ASSERT_TRUE(cipher) << error_message(cipher.error());
    EXPECT_TRUE(canonical_base64(*cipher)) << *cipher;
    EXPECT_EQ(cipher->size(), 344u);  // 256 bytes of ciphertext, whatever the password's length
    EXPECT_EQ(keys->decrypt_base64(*cipher), password);
  }
}

// Equal outputs for the same password would mean the padding carried no fresh random bytes.
TEST(EncryptPassword, PaddingIsRandom) {
  const auto keys = RsaKeyPair::shared_2048();
  const auto a = encrypt_password(keys->public_pem, "same");
  const auto b = encrypt_password(keys->public_pem, "same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(EncryptPassword, TooLongForTheKey) {
  const auto keys = RsaKeyPair::shared_2048();
  // 246 bytes of UTF-8 in 82 characters: the limit counts bytes.
  std::string password;
  for (int i = 0; i < 82; ++i) password += "密";
  ASSERT_EQ(password.size(), 246u);
  const auto r = encrypt_password(keys->public_pem, password);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Crypto);
  EXPECT_TRUE(r.error().detail.starts_with("加密失败: ")) << r.error().detail;
  EXPECT_GT(r.error().detail.size(), std::string_view("加密失败: ").size());
  // The error text must never echo the password.
  EXPECT_EQ(r.error().detail.find(password), std::string::npos);
}

// A 4096-bit key is 512 bytes, so the limit rises to 501.
TEST(EncryptPassword, LargerKeysWork) {
  const auto keys = RsaKeyPair::generate(4096);
  const auto cipher = encrypt_password(keys->public_pem, std::string(501, 'k'));  // 512 - 11
  ASSERT_TRUE(cipher);
  EXPECT_EQ(keys->decrypt_base64(*cipher), std::string(501, 'k'));
}

// Uses OpenSSL to produce a well-formed PUBLIC KEY block for an elliptic-curve key, so the refusal
// test has a valid block that is not RSA. The memory BIO's data is copied into the string before
// BIO_free releases it.
std::string ec_public_pem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  EVP_PKEY_free(key);
  BIO_free(out);
  return pem;
}

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains from, such as PUBLIC KEY inside RSA PUBLIC KEY, is not replaced again.
std::string relabel(std::string pem, const std::string& from, const std::string& to) {
  for (auto pos = pem.find(from); pos != std::string::npos; pos = pem.find(from, pos + to.size())) {
    pem.replace(pos, from.size(), to);
  }
  return pem;
}

// Each of these must give a Crypto error with the key-parsing prefix: empty text, bare Base64
// without PEM armor, the same bytes under another label, a private key, line breaks written as
// backslash and n, and an EC key.
TEST(EncryptPassword, RefusesAnythingButAnRsaPublicKeyBlock) {
  const auto keys = RsaKeyPair::shared_2048();
  const struct {
    const char* what;
    std::string pem;
  } cases[] = {
      {"empty", ""},
      {"not PEM", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"},
      {"other label", relabel(keys->public_pem, "PUBLIC KEY", "RSA PUBLIC KEY")},
      {"certificate label", relabel(keys->public_pem, "PUBLIC KEY", "CERTIFICATE")},
      {"private key", keys->private_pem},
      {"escaped line breaks", relabel(keys->public_pem, "\n", "\\n")},
      {"EC key", ec_public_pem()},
  };
  for (const auto& c : cases) {
    const auto r = encrypt_password(c.pem, "pw");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, AppError::Kind::Crypto) << c.what;
    EXPECT_TRUE(r.error().detail.starts_with("公钥解析失败: ")) << c.what << ": " << r.error().detail;
  }
  // Text before the block is tolerated.
  EXPECT_TRUE(encrypt_password("key follows\n" + keys->public_pem, "pw"));
}

}  // namespace
}  // namespace quillfen
