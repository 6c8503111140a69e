/*
 * Parses minisign public key and signature files and verifies signatures with libsodium, either
 * over a whole message in memory or over a file fed in pieces through StreamVerifier. Each entry
 * point first makes sure libsodium is initialised, then parses the signature file and matches its
 * key id against the public key. It checks both the file signature and the global signature over
 * the trusted comment. Every failure maps to an Error carrying a sentence for the user. verify
 * checks the file before the trusted comment, while StreamVerifier::start checks the trusted
 * comment up front and leaves the file's signature for finish.
 */
#include "shell/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace quillfen::shell::minisign {
namespace {

// Key files and signature files both open with an untrusted comment line. For the trusted line,
// only the text after its prefix is covered by the global signature.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::string_view kMalformedKey = "更新公钥的格式无效，无法校验更新包。请使用官方发布的程序。";
constexpr std::string_view kMalformedSignature =
    "更新包的签名格式无效，未安装任何内容。请稍后重试，或从官网下载新版本。";
constexpr std::string_view kOtherKey = "更新包不是由本程序的发布者签名的，未安装任何内容。请从官网下载新版本。";
constexpr std::string_view kBadSignature = "更新包的签名校验失败，文件可能已损坏或被篡改，未安装任何内容。请稍后重试。";
constexpr std::string_view kBadTrustedComment =
    "更新包签名中的可信注释校验失败，未安装任何内容。请稍后重试，或从官网下载新版本。";
constexpr std::string_view kLegacySignature =
    "更新包的签名是旧格式（未预先哈希），本程序不再接受，未安装任何内容。请从官网下载新版本。";

// Pairs each kind with its user sentence. The return after the switch covers a value outside the
// enumerators, which gets the bad-signature text.
Error fail(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::MalformedKey: return {kind, std::string(kMalformedKey)};
    case Error::Kind::MalformedSignature: return {kind, std::string(kMalformedSignature)};
    case Error::Kind::OtherKey: return {kind, std::string(kOtherKey)};
    case Error::Kind::BadSignature: return {kind, std::string(kBadSignature)};
    case Error::Kind::BadTrustedComment: return {kind, std::string(kBadTrustedComment)};
    case Error::Kind::LegacySignature: return {kind, std::string(kLegacySignature)};
  }
  return {kind, std::string(kBadSignature)};
}

// sodium_init is idempotent and thread-safe; it fails only without a usable random source.
bool sodium_ready() { return sodium_init() >= 0; }

// Splits off the next line (without its "\n" or "\r\n"); false when no text is left.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  // Without a newline the whole remainder is the line and rest becomes empty, so a final line
  // lacking "\n" still counts. Example: "a\r\nb" yields "a", then "b", then false.
  const std::size_t nl = rest.find('\n');
  line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot come back empty here, because find_first_not_of already found a
  // non-space character.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<std::string, Error> base64_decode(std::string_view text, Error::Kind on_error) {
  if (!sodium_ready()) return std::unexpected(fail(on_error));
  text = trim(text);
  // Each 4 characters yield at most 3 bytes, and the extra 3 leave room for a trailing partial
  // group. Example: 56 characters reserve 45 bytes; out is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed, so spaces or line breaks inside the text are rejected. end must reach
  // the last character, so trailing junk after valid base64 also fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(fail(on_error));
  }
  out.resize(len);
  return out;
}

std::expected<PublicKey, Error> parse_public_key(std::string_view file_text) {
  std::string_view rest = file_text, comment, line;
  // Only the first two lines are read; anything after the key line is ignored.
  if (!next_line(rest, comment) || !comment.starts_with(kUntrusted) || !next_line(rest, line)) {
    return std::unexpected(fail(Error::Kind::MalformedKey));
  }
  auto raw = base64_decode(line, Error::Kind::MalformedKey);
  if (!raw) return std::unexpected(raw.error());
  // "Ed", the key id, the Ed25519 public key.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected(fail(Error::Kind::MalformedKey));
  PublicKey key;
  // The raw key is laid out as 42 = 2 algorithm bytes + 8 key-id bytes + 32 key bytes, which gives
  // the offsets 2 and 10.
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<PublicKey, Error> decode_public_key(std::string_view base64) {
  // There are two decodings: the outer base64 yields the key file's text, whose key line is base64
  // again. Both map failure to MalformedKey.
  auto text = base64_decode(base64, Error::Kind::MalformedKey);
  if (!text) return std::unexpected(text.error());
  return parse_public_key(*text);
}

namespace {

// The parts of a signature file; the signatures themselves are not checked yet.
struct Parsed {
  bool prehashed = true;  // "ED" signs the file's BLAKE2b-512 hash, "Ed" (legacy) the file itself
  std::string sig;        // algorithm, key id, signature
  // Points into the signature_file text given to parse_signature, so it is valid only while that
  // text lives. verify and start copy it into a string before returning.
  std::string_view comment;
  // The 64-byte global signature over the file signature and the trusted comment.
  std::string global;
};

std::expected<Parsed, Error> parse_signature(std::string_view signature_file) {
  std::string_view rest = signature_file, untrusted, sig_line, trusted, global_line;
  // Lines are read in order: untrusted comment, signature, trusted comment, global signature. Any
  // missing or wrongly prefixed line is MalformedSignature.
  if (!next_line(rest, untrusted) || !untrusted.starts_with(kUntrusted) || !next_line(rest, sig_line)) {
    return std::unexpected(fail(Error::Kind::MalformedSignature));
  }
  Parsed p;
  auto sig = base64_decode(sig_line, Error::Kind::MalformedSignature);
  if (!sig) return std::unexpected(sig.error());
  // 74 = 2 algorithm bytes + 8 key-id bytes + 64 signature bytes.
  if (sig->size() != 74) return std::unexpected(fail(Error::Kind::MalformedSignature));
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // Only these two tags are accepted. The case of the second letter decides whether the message is
  // hashed before checking.
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(fail(Error::Kind::MalformedSignature));
  p.prehashed = algorithm == "ED";
  p.sig = std::move(*sig);
  if (!next_line(rest, trusted) || !trusted.starts_with(kTrusted) || !next_line(rest, global_line)) {
    return std::unexpected(fail(Error::Kind::MalformedSignature));
  }
  auto global = base64_decode(global_line, Error::Kind::MalformedSignature);
  if (!global) return std::unexpected(global.error());
  // crypto_sign_BYTES is 64, the size of one Ed25519 signature.
  if (global->size() != crypto_sign_BYTES) return std::unexpected(fail(Error::Kind::MalformedSignature));
  // The comment is the trusted line with only its prefix removed; next_line has already dropped
  // any trailing "\r".
  p.comment = trusted.substr(kTrusted.size());
  p.global = std::move(*global);
  return p;
}

// Skips the 2 algorithm bytes and 8 key-id bytes to reach the 64 signature bytes.
const unsigned char* file_signature(const Parsed& p) { return bytes(p.sig) + 10; }

std::expected<void, Error> check_key_id(const PublicKey& key, const Parsed& p) {
  // Compares signature bytes 2 to 9 with the key id. A mismatch means another key signed, and it
  // is reported before any signature check runs.
  if (std::memcmp(p.sig.data() + 2, key.key_id.data(), 8) != 0) return std::unexpected(fail(Error::Kind::OtherKey));
  return {};
}

// The global signature covers the file's signature followed by the trusted comment's text.
std::expected<void, Error> check_trusted_comment(const PublicKey& key, const Parsed& p) {
  // The signed bytes are the 64 file-signature bytes followed directly by the comment text, with
  // no separator.
  std::vector<unsigned char> signed_comment(file_signature(p), file_signature(p) + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), bytes(p.comment), bytes(p.comment) + p.comment.size());
  if (crypto_sign_verify_detached(bytes(p.global), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(fail(Error::Kind::BadTrustedComment));
  }
  return {};
}

}  // namespace

std::expected<std::string, Error> verify(const PublicKey& key, std::string_view message,
                                         std::string_view signature_file) {
  // An initialisation failure is reported as a bad signature, since no check could run.
  if (!sodium_ready()) return std::unexpected(fail(Error::Kind::BadSignature));
  auto p = parse_signature(signature_file);
  if (!p) return std::unexpected(p.error());
  if (auto ok = check_key_id(key, *p); !ok) return std::unexpected(ok.error());

  int bad = 0;
  if (p->prehashed) {
    // A 64-byte unkeyed BLAKE2b hash of the whole message, which is what an "ED" signature covers.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(message), message.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(file_signature(*p), hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(file_signature(*p), bytes(message), message.size(), key.key.data());
  }
  if (bad != 0) return std::unexpected(fail(Error::Kind::BadSignature));
  // The trusted comment is checked only after the file signature holds. Its text is returned only
  // when both hold.
  if (auto ok = check_trusted_comment(key, *p); !ok) return std::unexpected(ok.error());
  return std::string(p->comment);
}

// Keeps libsodium's hash state behind a pointer, so the header need not include sodium.h. The heap
// allocation also keeps the state at one address when the verifier is moved.
struct StreamVerifier::Hash {
  crypto_generichash_state state;
};

StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

std::expected<StreamVerifier, Error> StreamVerifier::start(const PublicKey& key, std::string_view signature_file) {
  if (!sodium_ready()) return std::unexpected(fail(Error::Kind::BadSignature));
  auto p = parse_signature(signature_file);
  if (!p) return std::unexpected(p.error());
  if (auto ok = check_key_id(key, *p); !ok) return std::unexpected(ok.error());
  // libsodium has no incremental form of plain Ed25519 verification.
  if (!p->prehashed) return std::unexpected(fail(Error::Kind::LegacySignature));
  // Checked here so that trusted_comment() can be relied on before any piece of the file is fed.
  if (auto ok = check_trusted_comment(key, *p); !ok) return std::unexpected(ok.error());

  // The default constructor is private, so start is the only way to obtain a verifier.
  StreamVerifier v;
  v.key_ = key;
  std::memcpy(v.signature_.data(), file_signature(*p), v.signature_.size());
  v.trusted_comment_ = std::string(p->comment);
  v.hash_ = std::make_unique<Hash>();
  // Initialises the freshly allocated hash state before the first update.
  v.restart();
  return v;
}

// Unkeyed with a 64-byte output, matching what the prehashed signature covers.
void StreamVerifier::restart() { crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX); }

void StreamVerifier::update(std::string_view piece) {
  crypto_generichash_update(&hash_->state, bytes(piece), piece.size());
}

// Call only on a verifier obtained from start and not moved from, since hash_ is dereferenced.
std::expected<void, Error> StreamVerifier::finish() {
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&hash_->state, hash, sizeof hash);
  // The state is reset whatever the outcome, so the same verifier can take the file again without
  // a separate restart().
  restart();
  if (crypto_sign_verify_detached(signature_.data(), hash, sizeof hash, key_.key.data()) != 0) {
    return std::unexpected(fail(Error::Kind::BadSignature));
  }
  return {};
}

}  // namespace quillfen::shell::minisign
