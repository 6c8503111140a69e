/*
 * Turns a gateway reply into the `data` of its envelope or an error that names the caller's step.
 * check_envelope first judges the status line with check_reply_status. It then parses the body
 * with parse_json_reply and hands the result to envelope_data, which requires `success` to be true
 * and `data` to be present.
 */
#include "setup/envelope_checks.h"

#include <fmt/format.h>

namespace quillfen::setup {

AppError not_json_error(std::string_view label) {
  return AppError::api(fmt::format("{}：服务响应不是有效的 JSON", label));
}

Result<json> parse_json_reply(const http::Response& reply, std::string_view label) {
  auto body = reply.json();
  if (!body) return std::unexpected(not_json_error(label));
  return std::move(*body);
}

Result<void> check_reply_status(const http::Response& reply, std::string_view label) {
  // 401 is tested before is_success, so an expired sign-in surfaces as NotLoggedIn rather than as
  // a labelled HTTP failure.
  if (reply.status == 401) return std::unexpected(AppError::not_logged_in());
  if (!reply.is_success()) {
    return std::unexpected(AppError::api(fmt::format("{}失败：HTTP {}", label, reply.status)));
  }
  return {};
}

Result<json> check_envelope(const http::Response& reply, std::string_view label) {
  TRY(check_reply_status(reply, label));
  return envelope_data(TRY(parse_json_reply(reply, label)), label);
}

Result<json> envelope_data(json body, std::string_view label) {
  const json* success = jsonx::member(body, "success");
  if (success == nullptr || !success->is_boolean()) {
    return std::unexpected(AppError::api(fmt::format("{}：服务响应缺少有效的 success", label)));
  }
  if (!success->get<bool>()) {
    return std::unexpected(AppError::api(fmt::format("{}被服务拒绝，请检查登录状态", label)));
  }
  // A `data` that is present but null is returned as null; only an absent key is an error.
  auto data = body.find("data");
  if (data == body.end()) return std::unexpected(AppError::api(fmt::format("{}：服务响应缺少 data", label)));
  return std::move(*data);
}

}  // namespace quillfen::setup
