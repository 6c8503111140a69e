// Text that holds a password: its buffer is overwritten with zeros before the memory is released.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace quillfen {

// Zeros the whole buffer of `s` (its capacity, not only its size), then empties it.
void wipe(std::string& s);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string s) : text_(std::move(s)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
    }
    return *this;
  }
  ~SecretText() { wipe(text_); }

  std::string_view view() const { return text_; }
  std::string& str() { return text_; }

 private:
  std::string text_;
};

// A compact JSON object of text members, keys in ascending byte order, written into one buffer
// reserved up front: unlike a general JSON writer, it never grows (and so never frees) a buffer
// that held part of a password.
SecretText json_object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// A text argument that is a secret: read into a SecretText, with no copy left behind.
class Args;
Result<SecretText> secret_arg(const Args& args, std::string_view key);

}  // namespace quillfen
