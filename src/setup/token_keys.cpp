/*
 * Validates and canonicalises API keys, and reads a token's full key from the gateway. key_body
 * strips surrounding white space and one "sk-" prefix. is_valid_key accepts only a non-empty body
 * of ASCII letters, digits, '_' and '-', so a key holding any other character, such as '*', is
 * refused. normalize_key and read_token_key return the "sk-" form.
 */
#include "setup/token_keys.h"

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "setup/envelope_checks.h"
#include "setup/run_hooks.h"
#include "setup/token_listing.h"
#include "support/text.h"

namespace quillfen::setup {

std::string_view key_body(std::string_view key) {
  std::string_view t = text::trim(key);
  // Only one prefix is removed, so "sk-sk-abc" has the body "sk-abc", which still passes
  // is_valid_key.
  if (t.size() >= kKeyPrefix.size() && t.starts_with(kKeyPrefix)) t.remove_prefix(kKeyPrefix.size());
  return t;
}

bool is_valid_key(std::string_view key) {
  const std::string_view body = key_body(key);
  if (body.empty()) return false;
  for (const char c : body) {
    // Plain ASCII range tests, so any byte outside ASCII makes the key invalid.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> normalize_key(std::string_view key) {
  if (!is_valid_key(key)) return std::unexpected(AppError::api(kInvalidKeyText));
  return format_key(key);
}

// For example, "abc" and "  sk-abc " both become "sk-abc".
std::string format_key(std::string_view key) { return std::string(kKeyPrefix) + std::string(key_body(key)); }

Result<std::string> read_token_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                   std::int64_t token_id) {
  // Ids below 1 are refused before any request is made.
  if (token_id < 1) return std::unexpected(AppError::api("令牌 ID 无效"));
  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(base, fmt::format("/api/token/{}/key", token_id));
  request.bearer(access_token);
  request.timeout = setup_hooks().request_limit;
  decide_by_status(request);
  auto reply = client.send(request);
  if (!reply) return std::unexpected(network_error(reply.error()));
  const json data = TRY(check_envelope(*reply, kLabelTokenKey));
  const std::string* key = jsonx::string_member(data, "key");
  if (key == nullptr) return std::unexpected(AppError::api("服务未返回完整的令牌密钥"));
  // The key sent back must pass the same validity test, so a masked or empty value is an error
  // rather than a written key.
  return normalize_key(*key);
}

Result<void> check_token_owner(const Token& token, std::int64_t account_id) {
  // An exact comparison with the logged-in account's id.
  if (token.user_id != account_id) return std::unexpected(AppError::api(kForeignTokenText));
  return {};
}

}  // namespace quillfen::setup
