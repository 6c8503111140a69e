/*
 * Wraps the minisign command-line program so tests get real key pairs and signatures on disk. A
 * SigningKey generates its key files in its constructor, so they exist before any other call. The
 * other methods read back what minisign wrote: the .pub text, its base64 form, the parsed key, or
 * a .minisig file. Every path goes through host() before it reaches minisign, and any non-zero
 * exit becomes an exception.
 */
#include "unit/shell/signing.h"

#include <stdexcept>
#include <vector>

#include <sodium.h>

#include "support/harness.h"

namespace quillfen::shell::testing {
namespace {

void minisign(const std::vector<std::string>& args) {
  if (quillfen::testing::run_host_program("minisign", args) != 0) throw std::runtime_error("minisign failed");
}

std::string host(const std::filesystem::path& p) { return quillfen::testing::host_path(p); }

}  // namespace

SigningKey::SigningKey(const std::filesystem::path& dir, const std::string& name)
    : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
  // -W makes the secret key passwordless so signing needs no input, and -f overwrites key files
  // left with the same name.
  minisign({"-G", "-W", "-f", "-p", host(pub_), "-s", host(sec_)});
}

std::string SigningKey::public_file() const { return quillfen::testing::read_file(pub_); }

std::string SigningKey::public_base64() const { return base64(public_file()); }

minisign::PublicKey SigningKey::public_key() const {
  auto key = minisign::parse_public_key(public_file());
  if (!key) throw std::runtime_error("minisign wrote a key we cannot read");
  return *key;
}

std::string SigningKey::sign(const std::filesystem::path& file, Mode mode, const std::string& trusted_comment) const {
  // Appending keeps the file's own extension, so "pkg.tar" gives "pkg.tar.minisig".
  const std::filesystem::path sig = file.native() + std::filesystem::path(".minisig").native();
  std::vector<std::string> args = {"-S"};
  if (mode == Mode::Legacy) args.emplace_back("-l");
  args.insert(args.end(), {"-s", host(sec_), "-m", host(file), "-x", host(sig), "-t", trusted_comment});
  minisign(args);
  return quillfen::testing::read_file(sig);
}

std::string base64(const std::string& bytes) {
  // The encoded length counts a trailing NUL, so 3 input bytes give 4 characters plus 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace quillfen::shell::testing
