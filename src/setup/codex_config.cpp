/*
 * Reads config.toml as UTF-8, parses it as TOML and decides which provider entry to write,
 * refusing a provider that points at another service, one that already gets credentials from an
 * auth command, or an env_key that is no plain or is a protected variable name. The resulting
 * CodexConfigView carries the parsed document and the exact bytes read: render_provider_entry
 * edits that document, check_config_unchanged compares the file with those bytes, and
 * write_codex_config then replaces the file, in that order.
 */
#include "setup/codex_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/files.h"
#include "setup/user_env.h"
#include "support/text.h"
#include "support/url/url.h"

namespace quillfen::setup {
namespace {

constexpr const char* kDefaultProvider = "newapi";

// Each step yields null when its input is null, the key is absent or the item has another kind, so
// lookups chain safely through missing tables.
const std::string* string_at(const toml::Table* table, std::string_view key) {
  if (table == nullptr) return nullptr;
  const toml::Item* item = table->get(key);
  const toml::Value* value = item != nullptr ? item->as_value() : nullptr;
  return value != nullptr ? value->as_string() : nullptr;
}

const toml::Table* table_like_at(const toml::Table* table, std::string_view key) {
  if (table == nullptr) return nullptr;
  const toml::Item* item = table->get(key);
  return item != nullptr ? item->as_table_like() : nullptr;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A provider id as a config.toml header names it: bare when it can be, else quoted.
std::string header_key(std::string_view name) {
  // Example: newapi stays bare, while my.provider becomes "my.provider" and a"b becomes "a\"b"; an
  // empty name is written as "".
  const bool bare = !name.empty() && std::ranges::all_of(name, [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (bare) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string trim_trailing_slashes(std::string_view text) { return std::string(text::trim_end_char(text, '/')); }

std::string codex_v1_base(std::string_view newapi_base) { return trim_trailing_slashes(newapi_base) + "/v1"; }

// Both sides are trimmed and parsed, then compared by their serialized form; for example a base
// ending in "/v1/" matches the same base ending in "/v1".
bool same_base_url(std::string_view a, std::string_view b) {
  const auto left = url::parse(trim_trailing_slashes(a));
  const auto right = url::parse(trim_trailing_slashes(b));
  return left && right && left->serialize() == right->serialize();
}

bool env_base_matches(const std::optional<std::string>& value, std::string_view newapi_base) {
  return value && same_base_url(*value, codex_v1_base(newapi_base));
}

Result<std::string> read_codex_config_text(const std::filesystem::path& config_path) {
  // A missing file reads as nullopt and becomes the empty text, which parses as an empty document.
  std::string text = TRY(io_result(platform::read_whole_file(config_path))).value_or(std::string());
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(
        AppError::io(fmt::format("{} 不是 UTF-8 编码的文本，请将它另存为 UTF-8 后重试", text::path_text(config_path))));
  }
  return text;
}

Result<CodexConfigView> inspect_codex_config(const std::filesystem::path& config_path, const Settings& settings) {
  CodexConfigView view;
  view.config_path = config_path;
  view.inspected_text = TRY(read_codex_config_text(config_path));
  auto document = toml::parse(view.inspected_text);
  // The parser's own message names positions and tokens that mean nothing to the user.
  if (!document) return std::unexpected(AppError::config("config.toml 格式错误，请修复后重试自动配置"));
  view.document = std::move(*document);

  const std::string v1_base = codex_v1_base(settings.newapi_base);
  const toml::Table& root = view.document.root();
  view.provider_id = kDefaultProvider;

  const toml::Table* source = nullptr;
  // Only a configured provider whose table has a base_url decides the provider id; without
  // base_url the id stays "newapi", yet source still names the configured table and supplies
  // env_key below.
  if (const std::string* configured = string_at(&root, "model_provider")) {
    source = table_like_at(table_like_at(&root, "model_providers"), *configured);
    if (const std::string* base_url = string_at(source, "base_url")) {
      if (!same_base_url(*base_url, v1_base)) {
        return std::unexpected(AppError::config(
            "Codex 当前连接到另一个服务，已保留原配置。请在设置中确认 New API 地址与现有服务一致后重试"));
      }
      view.provider_id = *configured;
      view.provider_matches = true;
    }
  }

  // Codex refuses a provider whose credentials come from an `auth` command and an env_key at
  // once: adding env_key to such an entry would stop Codex from starting at all.
  const toml::Table* target = table_like_at(table_like_at(&root, "model_providers"), view.provider_id);
  if (target != nullptr && target->contains("auth")) {
    const std::string table = fmt::format("[model_providers.{}.auth]", header_key(view.provider_id));
    return std::unexpected(AppError::config(
        fmt::format("Codex 的 provider“{}”已用 {} 中的命令获取凭据，不能再配合 env_key 使用，已保留原配置。"
                    "若要改用本程序配置的 New API 密钥，请从 config.toml 中删除 {} 后重试",
                    view.provider_id, table, table)));
  }

  const std::string* env_key = string_at(source, "env_key");
  // Example: with no env_key in the source table, or no source table at all, the key goes into
  // kKeyVariable.
  view.env_key = env_key != nullptr ? *env_key : std::string(kKeyVariable);
  // Writing the key under such a name would overwrite what the system or this program needs.
  if (!is_plain_env_name(view.env_key) || is_protected_env_name(view.env_key))
    return std::unexpected(AppError::config("Codex 的 env_key 不是合法环境变量名"));

  const std::string* model = string_at(&root, "model");
  // A model of blanks only counts as none, and the settings' model is used instead.
  view.preferred_model = model != nullptr && !text::trim(*model).empty() ? *model : settings.model;
  return view;
}

Result<std::string> render_provider_entry(CodexConfigView& view, std::string_view model, std::string_view v1_base) {
  toml::Document& document = view.document;
  toml::Table& root = document.root();
  root.set("model", std::string(model));
  root.set("model_provider", view.provider_id);

  auto providers = root.get_or_insert_table("model_providers");
  if (!providers) return std::unexpected(AppError::config("model_providers 不是表"));
  // Holding only provider tables, it needs no [model_providers] line of its own.
  (*providers)->set_implicit(true);

  auto entry = (*providers)->get_or_insert_table(view.provider_id);
  if (!entry) return std::unexpected(AppError::config("Codex provider 不是表"));
  toml::Table& provider = **entry;
  // Only name keeps a value the user set; base_url, env_key, wire_api and requires_openai_auth are
  // overwritten on every run.
  if (!provider.contains("name")) provider.set("name", "New API");
  provider.set("base_url", std::string(v1_base));
  provider.set("env_key", view.env_key);
  provider.set("wire_api", "responses");
  provider.set("requires_openai_auth", false);
  return document.to_string();
}

Result<void> check_config_unchanged(const CodexConfigView& view) {
  const std::string now = TRY(read_codex_config_text(view.config_path));
  // An exact byte comparison: a file that was missing and still is reads as empty both times and
  // passes.
  if (now != view.inspected_text) return std::unexpected(AppError::config("检测期间 Codex 配置发生变化，请重试"));
  return {};
}

Result<void> write_codex_config(const CodexConfigView& view, std::string_view text) {
  // A bare file name has no parent path, and the file is then written relative to the working
  // directory.
  if (view.config_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(view.config_path.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
  }
  return write_file(view.config_path, text);
}

}  // namespace quillfen::setup
