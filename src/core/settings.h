// The two user settings and settings.json.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "support/json.h"

namespace quillfen {

struct Settings {
  std::string newapi_base;
  std::string model;
  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Reads a value as settings: an object with text members `newapi_base` and `model` (others
// ignored) or an array of exactly those two texts. The error explains what was wrong.
std::expected<Settings, std::string> settings_from_json(const json& value);
// The contents of settings.json; nullopt for anything that is not valid settings.
std::optional<Settings> parse_settings_file(std::string_view text);
// settings.json as written: two-space indent, members in order, no newline at the end.
std::string settings_file_text(const Settings& s);
// The compact reply {"newapi_base":...,"model":...}.
ojson settings_to_json(const Settings& s);

// settings.json in the data folder, or the defaults on any failure. Never writes.
Settings load_settings();
// Replaces settings.json in `dir` whole.
Result<void> save_settings(const std::filesystem::path& dir, const Settings& s);

}  // namespace quillfen
