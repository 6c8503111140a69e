// Interim: the gateway's URL joining until the gateway client provides it.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace quillfen::setup {

inline std::string join_url(std::string_view base, std::string_view path) {
  return std::string(text::trim_end_char(base, '/')) + "/" + std::string(text::trim_start_char(path, '/'));
}

}  // namespace quillfen::setup
