/*
 * Creates the single setup token under the protection of the recovery record. create_setup_token
 * saves the record with attempted set before the creation request leaves, and clears that flag
 * only when send_creation reports a certain refusal. It then lists all tokens, requires every one
 * to belong to the account, finds the new token by its random name, and saves confirmed. Only
 * after that does it read the key and pick a model. A record left attempted but unconfirmed stops
 * the next run instead of creating again.
 */
#include "setup/token_creation.h"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "newapi/gateway.h"
#include "setup/envelope_checks.h"
#include "setup/model_checks.h"
#include "setup/run_hooks.h"
#include "setup/token_keys.h"
#include "setup/token_listing.h"
#include "setup/token_order.h"

namespace quillfen::setup {
namespace {

// The outcome of the creation request when it did not create a token: refusals are certain
// (nothing was created), everything else may have created one.
struct CreationFailure {
  AppError error;
  // Set only where the reply proves that nothing was created.
  bool certain_refusal = false;
};

// Certain refusals are a 401, any other 4xx except 408, and success false. A network error, a 408,
// a 5xx or other non-success status, an unreadable body or a missing success flag all leave the
// outcome open, so 429 counts as a refusal and 408 does not.
std::expected<void, CreationFailure> send_creation(const CreationContext& ctx, std::string_view name) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(ctx.settings.newapi_base, "/api/token/");
  request.fresh_connection = true;  // never sent twice
  request.bearer(ctx.access_token);
  request.json_body(setup_token_body(name));
  request.timeout = setup_hooks().request_limit;
  decide_by_status(request);
  auto reply = ctx.client.send(request);
  if (!reply) return std::unexpected(CreationFailure{network_error(reply.error())});
  const int status = reply->status;
  if (status == 401) return std::unexpected(CreationFailure{AppError::not_logged_in(), true});
  // 408 is excluded because a request timeout does not show whether the token was created.
  if (status >= 400 && status <= 499 && status != 408) {
    return std::unexpected(CreationFailure{AppError::rejected(fmt::format("创建令牌被拒绝：HTTP {}", status)), true});
  }
  if (!http::is_success(status)) {
    return std::unexpected(CreationFailure{AppError::api(fmt::format("创建令牌结果未确认：HTTP {}", status))});
  }
  auto body = parse_json_reply(*reply, kLabelCreateToken);
  if (!body) return std::unexpected(CreationFailure{std::move(body).error()});
  // The flag must be a JSON boolean. A 2xx reply without one cannot show whether creation
  // happened.
  const json* success = jsonx::member(*body, "success");
  if (success == nullptr || !success->is_boolean()) {
    return std::unexpected(CreationFailure{AppError::api("创建令牌响应缺少有效的 success，结果未确认")});
  }
  if (!success->get<bool>()) return std::unexpected(CreationFailure{AppError::rejected("服务拒绝创建令牌"), true});
  return {};
}

}  // namespace

Result<std::string> new_setup_token_name() {
  // RAND_bytes returns 1 on success; any other result aborts before a name exists.
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(AppError::message("无法生成随机令牌名称，请重试"));
  }
  std::string name(kSetupTokenPrefix);
  // The width-2 format keeps each byte at two digits, so 0x0f becomes "0f" and every name has the
  // same length.
  for (const unsigned char b : bytes) name += fmt::format("{:02x}", b);
  return name;
}

json setup_token_body(std::string_view name) {
  return {{"expired_time", -1}, {"model_limits_enabled", false}, {"name", name}, {"unlimited_quota", true}};
}

Result<ChosenKey> create_setup_token(CreationContext ctx) {
  // Such a record means an earlier request may have created a token that was never confirmed, so
  // creating again could leave two.
  if (ctx.record && ctx.record->attempted && !ctx.record->confirmed) {
    return std::unexpected(AppError::api(
        "上次创建令牌的结果尚未确认，本次查询仍未找到。已停止重复创建；请稍后重试或在 New API 核实上次创建结果"));
  }
  // An unconfirmed record here was refused last time: the same name is tried again.
  Provision record =
      ctx.record && !ctx.record->confirmed ? *ctx.record : Provision{TRY(new_setup_token_name()), false, false};

  // The reservation is on disk before the request can leave.
  record.attempted = true;
  // If the process stops after this write, the record on disk already says attempted, and the next
  // run will not send a second creation.
  TRY(write_provision(ctx.record_path, record));
  pass_point(run_point::kReserved);

  if (auto sent = send_creation(ctx, record.name); !sent) {
    // Uncertain failures leave attempted true on disk, so the next run stops at the guard instead
    // of sending again.
    if (sent.error().certain_refusal) {
      record.attempted = false;
      TRY(write_provision(ctx.record_path, record));
    }
    return std::unexpected(std::move(sent.error().error));
  }
  pass_point(run_point::kAnswered);

  std::vector<Token> tokens =
      TRY(list_all_tokens(ctx.client, ctx.settings.newapi_base, ctx.access_token, std::nullopt));
  // A single foreign token in the full listing aborts the run before anything is confirmed.
  for (const Token& t : tokens) TRY(check_token_owner(t, ctx.account_id));
  // A failure here leaves the record attempted but unconfirmed, which blocks the next run.
  const Token token = TRY(require_created_token(find_token_by_name(std::move(tokens), record.name)));
  pass_point(run_point::kListed);

  // Confirmed is saved before the key is read, so a later failure here no longer trips the guard
  // at the start.
  record.confirmed = true;
  TRY(write_provision(ctx.record_path, record));
  pass_point(run_point::kConfirmed);

  if (!is_usable(token, ctx.now))
    return std::unexpected(AppError::api("新令牌当前不可用，请检查账户额度与令牌状态后重试"));
  std::string key = TRY(read_token_key(ctx.client, ctx.settings.newapi_base, ctx.access_token, token.id));
  auto model = TRY(pick_model_for_key(ctx.client, ctx.settings, key, ctx.preferred_model));
  // The token was created and confirmed, but without a text model the run still fails.
  if (!model) return std::unexpected(AppError::message("新令牌没有可用的 Codex 文本模型，请检查权限后重试"));
  return ChosenKey{token.name, std::move(key), std::move(*model)};
}

}  // namespace quillfen::setup
