// Verification of minisign signatures (Ed25519; BLAKE2b-512 for prehashed signatures), as the
// update service checks every download before anything is installed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::shell::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Error {
  enum class Kind { MalformedKey, MalformedSignature, OtherKey, BadSignature, BadTrustedComment };
  Kind kind;
  std::string text;  // a sentence for the user
};

// The text of a public key file: an untrusted comment line, then the base64 key line.
std::expected<PublicKey, Error> parse_public_key(std::string_view file_text);
// The form the build settings carry: standard base64 of the whole public key file.
std::expected<PublicKey, Error> decode_public_key(std::string_view base64);

// Standard padded base64, surrounding white space ignored; nullopt-like error when malformed.
std::expected<std::string, Error> base64_decode(std::string_view text, Error::Kind on_error);

// Checks `message` against the text of a signature file (untrusted comment, signature, trusted
// comment, global signature). Both the signature over the file and the one over the trusted
// comment must hold.
std::expected<void, Error> verify(const PublicKey& key, std::string_view message, std::string_view signature_file);

}  // namespace quillfen::shell::minisign
