/*
 * Points Codex at a gateway key. apply_key writes the key and base URL into user environment
 * variables, adds the local bin folder to Path, and picks a model from the key's /models list. It
 * rewrites config.toml only when the file names no usable provider or when the model changed.
 * read_existing_provider decides whether config.toml already routes to a provider of its own.
 * list_key_models and choose_model_for_key serve both the apply and the validate command.
 */
#include "setup/key_commands.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/folders.h"
#include "setup/codex_config.h"
#include "setup/user_env.h"
#include "support/text.h"
#include "support/toml/toml.h"

namespace quillfen::setup {
namespace {

constexpr const char* kBaseVariable = "NEWAPI_BASE_URL";
constexpr const char* kFavouriteModel = "gpt-5.6-luna";

bool listed(std::string_view model, std::span<const std::string> ids) {
  return std::ranges::find(ids, model) != ids.end();
}

// A key that holds a line break would end the Authorization header and start another one.
bool fits_in_a_header(std::string_view key) {
  return std::ranges::none_of(key, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The error keeps the line and column of the failure, and apply_key stops before write_file, so a
// config.toml that cannot be parsed is not overwritten.
Result<toml::Document> parse_for_apply(const std::string& text) {
  auto document = toml::parse(text);
  if (!document) {
    const auto& e = document.error();
    return std::unexpected(AppError::config(
        fmt::format("config.toml 解析失败: TOML parse error at line {}, column {}: {}", e.line, e.column, e.message)));
  }
  return std::move(*document);
}

// The gateway's provider entry, replacing whatever `newapi` held before.
Result<void> write_newapi_provider(toml::Document& document, const std::string& model, const std::string& base) {
  toml::Table& root = document.root();
  root.set("model", model);
  root.set("model_provider", "newapi");
  // Fails when `model_providers` exists but is not a table; the table is marked implicit so it
  // need not get a header of its own.
  auto providers = root.get_or_insert_table("model_providers");
  if (!providers) return std::unexpected(AppError::config("model_providers 不是表"));
  (*providers)->set_implicit(true);

  toml::Table entry;
  entry.set("name", "New API");
  entry.set("base_url", base);
  entry.set("env_key", kKeyVariable);
  entry.set("wire_api", "responses");
  // A `newapi` entry that is not a table goes to insert instead.
  toml::Item* existing = (*providers)->get("newapi");
  if (existing != nullptr && existing->is_table()) {
    // Keeps the table's header and the comment above it where they were.
    existing->as_table()->replace_contents(std::move(entry));
  } else {
    (*providers)->insert("newapi", toml::Item(std::move(entry)));
  }
  return {};
}

}  // namespace

ojson ApplyKeyResult::to_json() const {
  ojson o = ojson::object();
  o["env_key_name"] = env_key_name;
  o["env_base_name"] = env_base_name;
  o["base_url"] = base_url;
  o["model"] = model;
  o["config_path"] = config_path;
  o["path_dir"] = path_dir;
  o["preserved_existing_config"] = preserved_existing_config;
  o["original_model"] = original_model;
  o["model_adjusted"] = model_adjusted;
  return o;
}

// Creates the folder each time the path is asked for, so every caller, reading or writing, can
// rely on it existing.
Result<std::filesystem::path> codex_config_path() {
  const std::filesystem::path home = TRY(codex_home());
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  // create_directories reports success when a file of that name is in the way.
  if (!std::filesystem::is_directory(home, ec)) {
    return std::unexpected(AppError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  return home / "config.toml";
}

// Every failure on the way, from an unreadable file to a provider without `base_url`, reads as no
// provider, and apply_key then writes its own `newapi` entry.
std::optional<ExistingProvider> read_existing_provider() {
  const auto path = codex_config_path();
  if (!path) return std::nullopt;
  const auto text = read_codex_config_text(*path);
  if (!text || text::trim(*text).empty()) return std::nullopt;
  const auto document = toml::parse(*text);
  if (!document) return std::nullopt;
  const toml::Table& root = document->root();

  const std::string* provider = root.find_string({"model_provider"});
  if (provider == nullptr || text::trim(*provider).empty()) return std::nullopt;
  const toml::Item* providers = root.get("model_providers");
  const toml::Table* table = providers != nullptr ? providers->as_table_like() : nullptr;
  // The provider name is trimmed before lookup, so `model_provider = " x "` finds the entry `x`.
  const toml::Item* entry = table != nullptr ? table->get(text::trim(*provider)) : nullptr;
  if (entry == nullptr || !entry->is_table_like()) return std::nullopt;
  const std::string* base_url = entry->as_table_like()->find_string({"base_url"});
  if (base_url == nullptr || text::trim(*base_url).empty()) return std::nullopt;

  const std::string* model = root.find_string({"model"});
  return ExistingProvider{std::string(text::trim(*base_url)), model != nullptr ? std::string(text::trim(*model)) : ""};
}

Result<std::vector<std::string>> list_key_models(const http::Client& client, std::string_view base,
                                                 std::string_view key) {
  const std::string address = trim_trailing_slashes(base) + "/models";
  // Checked before any request is built, so a key with a line break or NUL is never sent.
  if (!fits_in_a_header(key)) {
    return std::unexpected(AppError::network(fmt::format(
        "error building request for url ({}): the key holds a line break or NUL and cannot be sent", address)));
  }
  http::Request request;
  request.url = address;
  request.bearer(key);
  auto response = client.send(request);
  if (!response) return std::unexpected(AppError::network(response.error().text));
  // Any status outside 2xx, 401 included, is an Api error here.
  if (!response->is_success()) {
    return std::unexpected(AppError::api("key 校验失败: HTTP " + http::status_text(response->status)));
  }
  auto body = response->json();
  if (!body) return std::unexpected(AppError::network(body.error().text));

  std::vector<std::string> ids;
  const json* data = body->is_object() ? jsonx::member(*body, "data") : nullptr;
  // A body without a `data` array gives an empty list, not an error; apply_key then keeps the
  // configured model.
  if (data == nullptr || !data->is_array()) return ids;
  for (const json& model : *data) {
    if (!model.is_object()) continue;
    if (const std::string* id = jsonx::string_member(model, "id")) ids.push_back(*id);
  }
  return ids;
}

// Example: with "a" requested and ids {"text-embedding-gpt", "GPT-4o"}, the first id is skipped
// for "embed". The second, lowercased to "gpt-4o", qualifies and is returned in its original case.
std::string choose_model_for_key(std::string_view requested, std::span<const std::string> ids) {
  if (listed(requested, ids)) return std::string(requested);
  if (listed(kFavouriteModel, ids)) return kFavouriteModel;
  static constexpr std::array<std::string_view, 5> kNotText = {"embed", "whisper", "tts", "image", "dall"};
  for (const std::string& id : ids) {
    const std::string lower = text::to_lower_unicode(id);
    if (lower.find("gpt") == std::string::npos) continue;
    if (std::ranges::none_of(kNotText, [&](std::string_view word) { return lower.find(word) != std::string::npos; })) {
      return id;
    }
  }
  // Returns the empty string for an empty list.
  return ids.empty() ? std::string() : ids.front();
}

Result<ApplyKeyResult> apply_key(AppState& state, std::string_view key) {
  const Settings settings = state.settings.copy();
  ApplyKeyResult result;

  // The variables and Path are written before config.toml is touched, so a later failure leaves
  // them set.
  TRY(set_user_env_var(kKeyVariable, key));
  const std::filesystem::path bin = TRY(local_bin_dir());
  TRY(add_to_user_path(bin));
  result.path_dir = text::path_text(bin);

  const auto existing = read_existing_provider();
  if (existing) {
    result.base_url = existing->base_url;
    // An existing provider without a root `model` falls back to the settings' model.
    result.original_model = existing->model.empty() ? settings.model : existing->model;
    result.preserved_existing_config = true;
  } else {
    result.base_url = codex_v1_base(settings.newapi_base);
    result.original_model = settings.model;
  }
  TRY(set_user_env_var(kBaseVariable, result.base_url));

  // The list only steers the model choice; without one the configured model stays.
  std::vector<std::string> ids;
  // Without a client, or when the listing fails, ids stays empty and the model is kept.
  if (state.client) {
    if (auto listed_ids = list_key_models(*state.client, result.base_url, key)) ids = std::move(*listed_ids);
  }
  if (ids.empty() || listed(result.original_model, ids)) {
    result.model = result.original_model;
  } else {
    // Asks with the settings' model, not original_model. Example: original "m1" is unlisted in
    // {"m2", "m3"}; if the settings name "m3", "m3" is chosen and model_adjusted becomes true.
    result.model = choose_model_for_key(settings.model, ids);
  }
  result.model_adjusted = result.model != result.original_model;

  const std::filesystem::path config_path = TRY(codex_config_path());
  result.config_path = text::path_text(config_path);

  // A preserved config is rewritten only when the model changed, and then only in its root
  // `model`; otherwise the whole `newapi` provider is written.
  if (!existing || result.model_adjusted) {
    const std::string text = TRY(read_codex_config_text(config_path));
    toml::Document document = TRY(parse_for_apply(text));
    if (existing) {
      document.root().set("model", result.model);
    } else {
      TRY(write_newapi_provider(document, result.model, result.base_url));
    }
    TRY(write_file(config_path, document.to_string()));
  }
  return result;
}

Result<ojson> cmd_apply_key(AppState& state, const Args& args) {
  const std::string key = TRY(args.text("key"));
  return TRY(apply_key(state, key)).to_json();
}

Result<ojson> cmd_validate_key(AppState& state, const Args& args) {
  const std::string key = TRY(args.text("key"));
  const Settings settings = state.settings.copy();
  // Unlike apply_key, which proceeds without a client, validation cannot go on without one.
  if (!state.client) return std::unexpected(AppError::network("HTTP 客户端不可用"));
  // Always asks the settings' base, not a provider that config.toml names.
  const auto ids = TRY(list_key_models(*state.client, codex_v1_base(settings.newapi_base), key));
  ojson reply = ojson::array();
  for (const auto& id : ids) reply.push_back(id);
  return reply;
}

}  // namespace quillfen::setup
