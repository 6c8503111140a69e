// Encryption of a sign-in password under the gateway's RSA public key.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillfen {

// RSAES-PKCS1-v1_5 of the password's UTF-8 bytes under a PEM "PUBLIC KEY" (an RSA
// SubjectPublicKeyInfo), in standard Base64 without line breaks. At most k - 11 bytes fit a
// k-byte modulus. Failures are Crypto: "公钥解析失败: {}" for the key, "加密失败: {}" for the rest.
Result<std::string> encrypt_password(std::string_view public_key_pem, std::string_view password);

}  // namespace quillfen
