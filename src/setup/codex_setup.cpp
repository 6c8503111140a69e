/*
 * Runs Codex setup for the logged-in New API account: it checks the session and base address,
 * takes the account lock and the setup.lock file, inspects config.toml and the key and
 * NEWAPI_BASE_URL user variables, and identifies the account over HTTP. It then picks a key, first
 * the token holding the key Codex already uses when Codex already points at this gateway,
 * otherwise one of the account's tokens, creating a token only for an account that has none. Last
 * it writes config.toml, both variables and Path, hiding the key in any error from that step.
 */
#include "setup/codex_setup.h"

#include <mutex>
#include <optional>
#include <vector>

#include "core/folders.h"
#include "core/session.h"
#include "newapi/gateway.h"
#include "setup/codex_config.h"
#include "setup/envelope_checks.h"
#include "setup/model_checks.h"
#include "setup/provision.h"
#include "setup/run_hooks.h"
#include "setup/token_creation.h"
#include "setup/token_keys.h"
#include "setup/token_listing.h"
#include "setup/token_order.h"
#include "setup/user_env.h"
#include "support/text.h"
#include "support/url/url.h"

namespace quillfen::setup {
namespace {

constexpr std::string_view kBaseEnvVar = "NEWAPI_BASE_URL";
constexpr std::string_view kHidden = "[已隐藏]";

// What one run knows once the account is identified.
struct Run {
  Settings settings;
  std::string access_token;
  CodexConfigView view;
  std::optional<std::string> local_key;  // valid keys only
  // True when the configured provider or NEWAPI_BASE_URL already names this gateway; only then is
  // local_search tried.
  bool base_matches = false;
  std::shared_ptr<http::Client> client;
  std::int64_t account_id = 0;
  std::filesystem::path record_path;
  std::int64_t now = 0;
};

struct Choice {
  ChosenKey key;
  std::string source;
};

// Each run gets a fresh client with no cookie jar, no redirects and no user agent set, bounded by
// the hooks' request limit.
Result<std::shared_ptr<http::Client>> run_client() {
  http::ClientOptions options;
  options.cookie_jar = false;
  options.user_agent = std::nullopt;
  options.follow_redirects = false;
  options.timeout = setup_hooks().request_limit;
  auto client = http::Client::create(options);
  if (!client) return std::unexpected(network_error(client.error()));
  return std::move(*client);
}

Result<std::int64_t> read_account_id(const Run& run) {
  http::Request request;
  request.url = join_url(run.settings.newapi_base, "/api/user/self");
  request.bearer(run.access_token);
  request.timeout = setup_hooks().request_limit;
  decide_by_status(request);
  auto reply = run.client->send(request);
  if (!reply) return std::unexpected(network_error(reply.error()));
  const json data = TRY(check_envelope(*reply, kLabelCurrentAccount));
  const json* id = jsonx::member(data, "id");
  const auto value = id == nullptr ? std::nullopt : jsonx::as_i64(*id);
  // An id that is missing, not an integer, zero or negative is refused, since the provision record
  // path and ownership checks depend on it.
  if (!value || *value < 1) return std::unexpected(AppError::api("当前账号响应缺少有效的用户 ID"));
  return *value;
}

// The token that holds the key Codex already uses (`local_key`, the run's), found through the
// gateway's key search.
Result<std::optional<Choice>> local_search(const Run& run, const std::string& local_key) {
  const std::string wanted = TRY(normalize_key(local_key));
  const std::vector<Token> tokens =
      TRY(list_all_tokens(*run.client, run.settings.newapi_base, run.access_token, wanted));
  const Token* match = nullptr;
  for (const Token& t : tokens) {
    // A listed key that matches after normalizing ends the search at once; otherwise the token's
    // key is fetched by id and compared, so each listed token may cost one request.
    auto listed = normalize_key(t.key);
    if (listed && *listed == wanted) {
      match = &t;
      break;
    }
    if (TRY(read_token_key(*run.client, run.settings.newapi_base, run.access_token, t.id)) == wanted) {
      match = &t;
      break;
    }
  }
  // Every empty result here sends run_codex_setup on to account_search, while a failing owner
  // check ends the run.
  if (match == nullptr) return std::optional<Choice>{};
  TRY(check_token_owner(*match, run.account_id));
  if (!is_usable(*match, run.now)) return std::optional<Choice>{};
  auto model = TRY(pick_model_for_key(*run.client, run.settings, local_key, run.view.preferred_model));
  if (!model) return std::optional<Choice>{};
  return Choice{{match->name, format_key(local_key), std::move(*model)}, "local"};
}

// A usable token of the account with a text model, the record's token first; or, for an account
// without any token, the token this run creates.
Result<Choice> account_search(const Run& run) {
  std::vector<Token> tokens =
      TRY(list_all_tokens(*run.client, run.settings.newapi_base, run.access_token, std::nullopt));
  for (const Token& t : tokens) {
    // A single token of another account in the listing stops the whole run.
    if (t.user_id != run.account_id) return std::unexpected(AppError::api(kForeignTokenText));
  }
  std::optional<Provision> record = TRY(read_provision(run.record_path));
  // The record's token counts as confirmed once a token of that name appears in the listing, and
  // the record is rewritten.
  if (record && !record->confirmed && has_token_named(tokens, record->name)) {
    record->confirmed = true;
    TRY(write_provision(run.record_path, *record));
  }
  sort_tokens(tokens, record);

  std::optional<Choice> candidate;
  for (const Token* t : usable_tokens(tokens, run.now)) {
    std::string key = TRY(read_token_key(*run.client, run.settings.newapi_base, run.access_token, t->id));
    auto model = TRY(pick_model_for_key(*run.client, run.settings, key, run.view.preferred_model));
    if (!model) continue;
    // Example: with a local key but Codex pointing elsewhere, the first usable token becomes the
    // "account" candidate and the loop goes on; a later token holding the local key still wins as
    // "local".
    if (run.local_key && format_key(*run.local_key) == key)
      return Choice{{t->name, std::move(key), std::move(*model)}, "local"};
    if (!candidate) candidate = Choice{{t->name, std::move(key), std::move(*model)}, "account"};
    // With Codex pointing elsewhere, keep looking for the token that holds the local key.
    if (!run.local_key || run.base_matches) break;
  }
  if (candidate) return std::move(*candidate);

  // Tokens exist but none is usable with a text model: no new token is created in that case.
  if (!tokens.empty()) {
    return std::unexpected(AppError::api(
        "当前账户已有令牌，但没有可用于 Codex 的 Key。请在 New API 检查令牌状态、额度和文本模型权限后重试"));
  }
  ChosenKey created = TRY(create_setup_token(CreationContext{
      .client = *run.client,
      .access_token = run.access_token,
      .settings = run.settings,
      .record_path = run.record_path,
      .record = std::move(record),
      .account_id = run.account_id,
      .now = run.now,
      .preferred_model = run.view.preferred_model,
  }));
  return Choice{std::move(created), "created"};
}

// config.toml, the key variable, NEWAPI_BASE_URL and Path. True when one of the first three was
// written.
Result<bool> write_configuration(Run& run, const ChosenKey& chosen, const std::string& v1_base) {
  // Rendering comes first and the file check right before any write, so a config.toml edited since
  // inspection stops the run before any variable changes.
  const std::string text = TRY(render_provider_entry(run.view, chosen.model, v1_base));
  TRY(check_config_unchanged(run.view));
  bool changed = false;
  // An unset variable reads as nullopt, which differs from any key, so it is written.
  if (TRY(get_user_env_var(run.view.env_key)) != chosen.key) {
    TRY(set_user_env_var(run.view.env_key, chosen.key));
    changed = true;
  }
  if (TRY(get_user_env_var(kBaseEnvVar)) != v1_base) {
    TRY(set_user_env_var(kBaseEnvVar, v1_base));
    changed = true;
  }
  if (text != run.view.inspected_text) {
    TRY(write_codex_config(run.view, text));
    changed = true;
  }
  const std::filesystem::path bin = TRY(local_bin_dir());
  // Path is extended on every run but never counts toward the returned changed flag.
  TRY(add_to_user_path(bin));
  return changed;
}

}  // namespace

ojson setup_result_json(const SetupResult& r) {
  ojson out = ojson::object();
  out["source"] = r.source;
  out["token_name"] = r.token_name;
  out["model"] = r.model;
  out["base_url"] = r.base_url;
  out["config_changed"] = r.config_changed;
  return out;
}

// Example: a base with user info, a query or a fragment is refused, and so is one with another
// scheme or without a host.
Result<void> check_base_url(std::string_view newapi_base) {
  const auto parsed = url::parse(newapi_base);
  if (!parsed) return std::unexpected(AppError::config("New API 地址格式不正确"));
  const bool http_scheme = parsed->scheme() == "http" || parsed->scheme() == "https";
  if (!http_scheme || !parsed->has_host() || parsed->has_credentials() || parsed->has_query() ||
      parsed->has_fragment()) {
    return std::unexpected(AppError::config("New API 地址必须是没有账户信息、查询参数或片段的 HTTP(S) 地址"));
  }
  return {};
}

Result<std::int64_t> seconds_since_epoch(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A clock set before 1970 is refused rather than producing a negative time; duration_cast
  // truncates toward zero.
  if (since < std::chrono::system_clock::duration::zero()) {
    return std::unexpected(AppError::config("系统时间早于 1970 年，请校正时间"));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

AppError mask_key(const AppError& error, std::string_view key) {
  std::string shown = error_message(error);
  text::replace_all(shown, key, kHidden);
  // Also hides the key without kKeyPrefix, for a message that shows only that part; when the key
  // lacks the prefix this pass finds nothing left to replace.
  text::replace_all(shown, key.starts_with(kKeyPrefix) ? key.substr(kKeyPrefix.size()) : key, kHidden);
  return AppError::message(std::move(shown));
}

Result<SetupResult> run_codex_setup(AppState& state) {
  std::unique_lock account(state.account_lock);
  Run run;
  run.settings = state.settings.copy();
  const Session session = state.session.read([](const Session& s) { return clone_session(s); });

  if (!session.access_token) return std::unexpected(AppError::not_logged_in());
  // The session must belong to the configured base: a session stored for another base, compared
  // with the settings' trailing "/"s trimmed, counts as not logged in.
  if (!session.base_url || *session.base_url != text::trim_end_char(run.settings.newapi_base, '/')) {
    return std::unexpected(AppError::not_logged_in());
  }
  run.access_token = *session.access_token;
  TRY(check_base_url(run.settings.newapi_base));

  const std::filesystem::path dir = TRY(data_dir());
  const SetupLock lock = TRY(acquire_setup_lock(dir / "setup.lock"));

  const std::filesystem::path home = TRY(codex_home());
  run.view = TRY(inspect_codex_config(home / "config.toml", run.settings));
  run.local_key = TRY(get_user_env_var(run.view.env_key));
  run.base_matches =
      run.view.provider_matches || env_base_matches(TRY(get_user_env_var(kBaseEnvVar)), run.settings.newapi_base);
  run.client = TRY(run_client());
  run.account_id = TRY(read_account_id(run));
  run.record_path = provision_path(dir, run.settings.newapi_base, run.account_id);
  // An invalid key in the variable is dropped, so neither search looks for its token.
  if (run.local_key && !is_valid_key(*run.local_key)) run.local_key.reset();
  run.now = TRY(seconds_since_epoch(std::chrono::system_clock::now()));

  std::optional<Choice> choice;
  if (run.local_key && run.base_matches) choice = TRY(local_search(run, *run.local_key));
  if (!choice) choice = TRY(account_search(run));

  const std::string v1_base = codex_v1_base(run.settings.newapi_base);
  pass_point(run_point::kWriting);
  auto changed = write_configuration(run, choice->key, v1_base);
  // Only errors from writing are masked, since they may quote the chosen key; errors before this
  // point are returned as they are.
  if (!changed) return std::unexpected(mask_key(changed.error(), choice->key.key));
  return SetupResult{choice->source, choice->key.token_name, choice->key.model, v1_base, *changed};
}

Result<ojson> cmd_ensure_codex_setup(AppState& state, const Args& /*args*/) {
  return setup_result_json(TRY(run_codex_setup(state)));
}

}  // namespace quillfen::setup
