/*
 * Implements the direct token commands on the gateway's token API. Each command builds a request
 * with the account access token and reads the reply through envelope_data. Each runs inside
 * run_with_relogin, so the whole lambda runs again after a re-login. cmd_allocate_key creates a
 * token, finds it by searching for its name and taking the largest matching id, then fetches its
 * key. It keeps no recovery record and returns the configured model unchecked.
 */
#include "setup/token_commands.h"

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "newapi/relogin.h"
#include "setup/codex_config.h"

namespace quillfen::setup {
namespace {

// Errors from the authorized send and from envelope checking both propagate unchanged through TRY.
Result<json> envelope_data(const http::Client& client, const http::Request& request) {
  return read_envelope(TRY(send_authorized_for_json(client, request)));
}

// The items of a search reply: `data.items` when it is an array, else `data` itself when that is
// one; otherwise none.
const json* search_items(const json& data) {
  if (const json* items = jsonx::member(data, "items")) return items->is_array() ? items : nullptr;
  return data.is_array() ? &data : nullptr;
}

}  // namespace

json allocation_body(std::string_view name, const std::optional<std::string>& group) {
  // An absent group and an empty group are treated alike: no "group" member is sent.
  json body = {{"name", name}, {"unlimited_quota", true}, {"expired_time", -1}, {"model_limits_enabled", false}};
  if (group && !group->empty()) body["group"] = *group;
  return body;
}

// When several tokens share the name, for example ids 7 and 12, the result is 12. Items lacking a
// string name or an id are skipped, and an empty or unrecognised reply yields nullopt.
std::optional<std::int64_t> largest_id_named(const json& search_data, std::string_view name) {
  const json* items = search_items(search_data);
  if (items == nullptr) return std::nullopt;
  std::optional<std::int64_t> best;
  for (const json& item : *items) {
    const std::string* item_name = jsonx::string_member(item, "name");
    const json* id = jsonx::member(item, "id");
    if (item_name == nullptr || *item_name != name || id == nullptr) continue;
    // An id that jsonx::as_i64 does not accept is skipped. On equal ids the first one is kept.
    if (const auto n = jsonx::as_i64(*id); n && (!best || *n > *best)) best = n;
  }
  return best;
}

Result<json> fetch_token_page(const http::Client& client, std::string_view base, std::string_view access_token) {
  http::Request request;
  request.url = join_url(base, "/api/token/");
  // Only the first page is requested, so tokens beyond the first 100 never appear in the result.
  request.query = {{"p", "1"}, {"page_size", "100"}};
  request.bearer(access_token);
  return envelope_data(client, request);
}

Result<std::string> fetch_token_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                    std::int64_t id) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(base, fmt::format("/api/token/{}/key", id));
  request.bearer(access_token);
  const json data = TRY(envelope_data(client, request));
  const std::string* key = jsonx::string_member(data, "key");
  // A missing or non-string key member is an error, never an empty key.
  if (key == nullptr) return std::unexpected(AppError::api("取 key 响应缺少 key 字段"));
  return *key;
}

Result<ojson> cmd_list_tokens(AppState& state, const Args&) {
  const http::Client& client = *state.client;
  // The base is copied before the call so the lambda works on a stable string while the login may
  // be renewed.
  const json data =
      TRY(run_with_relogin(state, copy_newapi_base(state),
                           [&](const std::string& b, const std::string& t) { return fetch_token_page(client, b, t); }));
  return ojson(data);
}

Result<ojson> cmd_reveal_key(AppState& state, const Args& args) {
  // A missing or non-integer id fails before any request.
  const std::int64_t id = TRY(args.i64("id"));
  const http::Client& client = *state.client;
  return ojson(TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
    return fetch_token_key(client, b, t, id);
  })));
}

Result<ojson> cmd_allocate_key(AppState& state, const Args& args) {
  const std::string name = TRY(args.text("name"));
  const std::optional<std::string> group = TRY(args.optional_text("group"));
  // A copy is taken so the output's base_url and model describe the same settings the requests
  // used.
  const Settings settings = state.settings.copy();
  const http::Client& client = *state.client;

  struct Allocated {
    std::int64_t id;
    std::string key;
  };
  // Repeated whole after a re-login, the creation included.
  auto allocate = [&](const std::string& base, const std::string& token) -> Result<Allocated> {
    http::Request create;
    create.method = http::Method::Post;
    create.url = join_url(base, "/api/token/");
    create.fresh_connection = true;  // never sent twice
    create.bearer(token);
    create.json_body(allocation_body(name, group));
    // The reply data is discarded. Only success matters, because the new token's id is found by
    // the search that follows.
    TRY(envelope_data(client, create));

    http::Request search;
    search.url = join_url(base, "/api/token/search");
    // Whatever the search matches, largest_id_named keeps only items whose name equals `name`
    // exactly.
    search.query = {{"keyword", name}};
    search.bearer(token);
    const json found = TRY(envelope_data(client, search));
    const auto id = largest_id_named(found, name);
    // A creation that succeeded but cannot be found by search is reported as an error, and no key
    // is returned.
    if (!id) return std::unexpected(AppError::api(fmt::format("未找到名为 {} 的令牌", name)));
    return Allocated{*id, TRY(fetch_token_key(client, base, token, *id))};
  };
  const Allocated allocated = TRY(run_with_relogin(state, settings.newapi_base, allocate));

  ojson out = ojson::object();
  out["id"] = allocated.id;
  out["name"] = name;
  out["key"] = allocated.key;
  // The base is passed through codex_v1_base rather than returned as stored, and the model comes
  // from settings without being checked against the key.
  out["base_url"] = codex_v1_base(settings.newapi_base);
  out["model"] = settings.model;
  return out;
}

}  // namespace quillfen::setup
