#include "unit/shell/signing.h"

#include <cstdlib>
#include <stdexcept>

#include <sodium.h>

#include "support/harness.h"

namespace quillfen::shell::testing {
namespace {

void run(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

SigningKey::SigningKey(const std::filesystem::path& dir, const std::string& name)
    : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
  run("minisign -G -W -f -p '" + pub_.string() + "' -s '" + sec_.string() + "'");
}

std::string SigningKey::public_file() const { return quillfen::testing::read_file(pub_); }

std::string SigningKey::public_base64() const { return base64(public_file()); }

minisign::PublicKey SigningKey::public_key() const {
  auto key = minisign::parse_public_key(public_file());
  if (!key) throw std::runtime_error("minisign wrote a key we cannot read");
  return *key;
}

std::string SigningKey::sign(const std::filesystem::path& file, Mode mode, const std::string& trusted_comment) const {
  const std::filesystem::path sig = file.string() + ".minisig";
  run("minisign -S " + std::string(mode == Mode::Legacy ? "-l " : "") + "-s '" + sec_.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
  return quillfen::testing::read_file(sig);
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace quillfen::shell::testing
