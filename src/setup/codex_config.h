// Codex's config.toml: which provider entry the configuration uses, whether the configured one
// already points at this gateway, and the provider entry written into the same document without
// disturbing anything else in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings.h"
#include "support/toml/toml.h"

namespace quillfen::setup {

// What inspect_codex_config found, and what the later writing step works from.
struct CodexConfigView {
  toml::Document document;  // the parsed file; empty when there was no file
  std::filesystem::path config_path;
  std::string inspected_text;     // the bytes read; empty when there was no file
  std::string provider_id;        // the provider table to write: the configured one when it matched, else "newapi"
  std::string env_key;            // the user variable that holds the key
  std::string preferred_model;    // the model Codex should keep using when the key reaches it
  bool provider_matches = false;  // the configured provider already points at this gateway
};

// Every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view text);

// The Codex-facing base: `newapi_base` without its trailing "/"s, followed by "/v1".
std::string codex_v1_base(std::string_view newapi_base);

// Whether two addresses name the same base once trailing "/"s are dropped and both are read as
// WHATWG URLs: scheme and host letter case and a written-out default port make no difference,
// another path, port or scheme does. An address that does not parse matches nothing.
bool same_base_url(std::string_view a, std::string_view b);

// Whether a NEWAPI_BASE_URL value names this gateway's Codex-facing base; no value: false.
bool env_base_matches(const std::optional<std::string>& value, std::string_view newapi_base);

// config.toml as text; a missing file is the empty text. A file that cannot be read, or that is
// not UTF-8 text, is Io.
Result<std::string> read_codex_config_text(const std::filesystem::path& config_path);

// Reads and judges config.toml. Errors: Io (unreadable, not UTF-8), Config when it is not TOML,
// when its provider points at another service, or when its env_key is no variable name.
Result<CodexConfigView> inspect_codex_config(const std::filesystem::path& config_path, const Settings& settings);

// The document with the provider entry for `v1_base` and `model` written in, as text. The edits
// go into the view's own document, which is not copied: nothing reads it afterwards. Config when
// model_providers or the entry is not a table.
Result<std::string> render_provider_entry(CodexConfigView& view, std::string_view model, std::string_view v1_base);

// Config "检测期间 Codex 配置发生变化，请重试" when the file no longer holds exactly the inspected
// bytes; Io when it cannot be read.
Result<void> check_config_unchanged(const CodexConfigView& view);

// Writes `text` as the whole of config.toml, creating its folder (and so .codex) when missing.
Result<void> write_codex_config(const CodexConfigView& view, std::string_view text);

}  // namespace quillfen::setup
