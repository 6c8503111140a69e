// An independent reading of TOML text: Python's tomllib, for checking the files we write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace quillfen::testing {

// What tomllib decodes from a text (dates and times as their text), or the reason it refused it.
struct TomllibReading {
  std::optional<json> value;
  std::string refusal;
};

// Reads all texts with one Python process (starting Python is the slow part). Throws when
// python3 cannot be run at all.
std::vector<TomllibReading> tomllib_decode_all(const std::vector<std::string>& texts);

// One text; nullopt, with the reason in `why`, when tomllib refuses it.
std::optional<json> tomllib_decode(std::string_view text, std::string* why = nullptr);

// Whether python3 with tomllib can be run from here.
bool tomllib_available();

}  // namespace quillfen::testing
