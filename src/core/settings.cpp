/*
 * Converts settings between JSON values, the settings.json text and the page's reply, and loads or
 * saves the file in the data folder. Loading falls back to the defaults on any failure, while
 * saving replaces the whole file or reports an Io error.
 */
#include "core/settings.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/folders.h"
#include "platform/files.h"

namespace quillfen {

// The gateway default comes from the build's QUILLFEN_DEFAULT_GATEWAY macro.
Settings default_settings() { return {QUILLFEN_DEFAULT_GATEWAY, "gpt-5.6-luna"}; }

std::expected<Settings, std::string> settings_from_json(const json& v) {
  auto text_member = [](const json& m, std::string& out) -> std::expected<void, std::string> {
    if (!m.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", jsonx::describe(m)));
    out = m.get<std::string>();
    return {};
  };
  Settings s;
  if (v.is_object()) {
    // Both keys are checked for presence before either type, so an object missing "model" reports
    // the missing field even when "newapi_base" is not a string.
    for (const char* key : {"newapi_base", "model"}) {
      const json* m = jsonx::member(v, key);
      if (m == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
    }
    if (auto r = text_member(v["newapi_base"], s.newapi_base); !r) return std::unexpected(r.error());
    if (auto r = text_member(v["model"], s.model); !r) return std::unexpected(r.error());
    return s;
  }
  if (v.is_array()) {
    if (v.size() != 2) {
      return std::unexpected(fmt::format("invalid length {}, expected struct Settings with 2 elements", v.size()));
    }
    if (auto r = text_member(v[0], s.newapi_base); !r) return std::unexpected(r.error());
    if (auto r = text_member(v[1], s.model); !r) return std::unexpected(r.error());
    return s;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct Settings", jsonx::describe(v)));
}

std::optional<Settings> parse_settings_file(std::string_view text) {
  // Duplicate keys make the text invalid, so {"model":"a","model":"b"} is rejected rather than one
  // value being picked.
  auto value = jsonx::parse(text, {.reject_duplicate_keys = true});
  if (!value) return std::nullopt;
  auto s = settings_from_json(*value);
  if (!s) return std::nullopt;
  return *s;
}

std::string settings_file_text(const Settings& s) {
  // Each value goes through a JSON dump, so quotes and control characters are escaped; the doubled
  // braces are fmt's literal braces.
  return fmt::format("{{\n  \"newapi_base\": {},\n  \"model\": {}\n}}", jsonx::dump(json(s.newapi_base)),
                     jsonx::dump(json(s.model)));
}

ojson settings_to_json(const Settings& s) {
  ojson o = ojson::object();
  o["newapi_base"] = s.newapi_base;
  o["model"] = s.model;
  return o;
}

Settings load_settings() {
  auto dir = data_dir();
  if (!dir) return default_settings();
  std::ifstream in(*dir / "settings.json", std::ios::binary);
  if (!in) return default_settings();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return default_settings();
  return parse_settings_file(buf.str()).value_or(default_settings());
}

Result<void> save_settings(const std::filesystem::path& dir, const Settings& s) {
  if (auto ec = platform::replace_file(dir / "settings.json", settings_file_text(s), platform::Durability::OnDisk)) {
    return std::unexpected(AppError::io(ec));
  }
  return {};
}

}  // namespace quillfen
