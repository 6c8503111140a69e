// The strict reply checks of the automatic configuration: every message names the step that failed.
#pragma once

#include <string_view>

#include "core/error.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::setup {

// Request labels, one per step of the automatic configuration.
inline constexpr std::string_view kLabelCurrentAccount = "读取当前账号";
inline constexpr std::string_view kLabelListTokens = "读取账号令牌";
inline constexpr std::string_view kLabelTokenKey = "读取令牌密钥";
inline constexpr std::string_view kLabelModels = "验证可用模型";
inline constexpr std::string_view kLabelCreateToken = "创建令牌";

// The whole body as JSON, or Api "{label}：服务响应不是有效的 JSON".
Result<json> parse_json_reply(const http::Response& reply, std::string_view label);

// The envelope's `data` (null included): 401 is NotLoggedIn without reading the body; any other
// status outside 2xx, a body that is not JSON, a `success` that is not a boolean, `success`
// false, or a missing `data` are labelled Api errors.
Result<json> check_envelope(const http::Response& reply, std::string_view label);

// check_envelope in its parts, for a reply whose body is read some other way: the status line's
// verdict, the error for a body that is not JSON, and the envelope's own checks.
Result<void> check_reply_status(const http::Response& reply, std::string_view label);
AppError not_json_error(std::string_view label);
Result<json> envelope_data(json body, std::string_view label);

// The configuration judges every reply outside 2xx by its status line alone: such a body is never
// read, so one cut short cannot turn a 401 or a refusal into a transfer failure.
inline void decide_by_status(http::Request& request) {
  request.skip_body_for = [](int status) { return !http::is_success(status); };
}

// A transport failure of one of the configuration's requests.
inline AppError network_error(const http::Error& e) { return AppError::network(e.text); }

}  // namespace quillfen::setup
