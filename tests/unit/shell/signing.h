// Keys and signatures made with the minisign program, as the release process makes them.
#pragma once

#include <filesystem>
#include <string>

#include "shell/minisign.h"

namespace quillfen::shell::testing {

class SigningKey {
 public:
  // Generates a fresh key pair without a password in `dir`.
  SigningKey(const std::filesystem::path& dir, const std::string& name);

  std::string public_file() const;    // the text of the .pub file
  std::string public_base64() const;  // the form the build settings carry
  minisign::PublicKey public_key() const;

  enum class Mode { Prehashed, Legacy };
  // Signs `file` and returns the text of the signature file.
  std::string sign(const std::filesystem::path& file, Mode mode = Mode::Prehashed,
                   const std::string& trusted_comment = "timestamp:1 file:package") const;

 private:
  std::filesystem::path pub_, sec_;
};

std::string base64(const std::string& bytes);

}  // namespace quillfen::shell::testing
