// Text that holds a password: its buffer is overwritten with zeros before the memory is released.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "support/json.h"

namespace quillfen {

// Zeros the whole buffer of `s` (its capacity, not only its size), then empties it.
void wipe(std::string& s);
// Zeros every string inside a JSON value (keys stay), e.g. a request body that held a password.
void wipe(json& value);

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

}  // namespace quillfen
