// Verification of minisign signatures (Ed25519; BLAKE2b-512 for prehashed signatures), as the
// update service checks every download before anything is installed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillfen::shell::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Error {
  enum class Kind { MalformedKey, MalformedSignature, OtherKey, BadSignature, BadTrustedComment, LegacySignature };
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
// comment must hold; the result is the trusted comment's text, which only then can be believed.
std::expected<std::string, Error> verify(const PublicKey& key, std::string_view message,
                                         std::string_view signature_file);

// The same check for a file handed over in pieces, so that it never has to be held whole in
// memory. Only prehashed signatures (minisign's default) can be checked this way; a legacy one is
// refused.
class StreamVerifier {
 public:
  // Checks all that does not need the file: the format, the key id and the trusted comment.
  static std::expected<StreamVerifier, Error> start(const PublicKey& key, std::string_view signature_file);
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;
  ~StreamVerifier();

  // Verified by start().
  const std::string& trusted_comment() const { return trusted_comment_; }
  void update(std::string_view piece);
  // Forgets what was fed so far, for a file that is sent again from its start.
  void restart();
  // Whether the pieces fed since the start (or restart) make up the signed file.
  std::expected<void, Error> finish();

 private:
  struct Hash;
  StreamVerifier() = default;

  PublicKey key_;
  std::array<unsigned char, 64> signature_{};
  std::string trusted_comment_;
  std::unique_ptr<Hash> hash_;
};

}  // namespace quillfen::shell::minisign
