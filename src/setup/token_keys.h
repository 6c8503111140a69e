// API keys of the automatic configuration: the rules that tell a usable key from an empty or
// masked one, the reading of a token's full key, and the owner test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "support/http/http.h"

namespace quillfen::setup {

struct Token;

inline constexpr std::string_view kKeyPrefix = "sk-";
inline constexpr const char* kInvalidKeyText = "密钥为空、包含无效字符或仍是脱敏值";
inline constexpr const char* kForeignTokenText = "令牌归属与当前登录账户不一致，已停止自动配置";

// The key trimmed of white space with one leading "sk-" removed (only when the trimmed text has
// at least three bytes and starts with it).
std::string_view key_body(std::string_view key);
// A non-empty body of A-Z, a-z, 0-9, "_" and "-" only.
bool is_valid_key(std::string_view key);
// "sk-" + body of a valid key, else Api kInvalidKeyText.
Result<std::string> normalize_key(std::string_view key);
// "sk-" + body, with no validity test.
std::string format_key(std::string_view key);

// POST /api/token/{id}/key: the token's full key in canonical form.
Result<std::string> read_token_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                   std::int64_t token_id);

Result<void> check_token_owner(const Token& token, std::int64_t account_id);

}  // namespace quillfen::setup
