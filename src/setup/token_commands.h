// Direct access to the account's tokens: the first page, one token's key, and a new token with
// its key. Thin wrappers over the gateway's token API on the shared client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/state.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::setup {

// {"expired_time":-1,"model_limits_enabled":false,"name":...,"unlimited_quota":true[,"group":...]}
json allocation_body(std::string_view name, const std::optional<std::string>& group);

// The largest id among the items named exactly `name` whose id is a signed 64-bit integer.
std::optional<std::int64_t> largest_id_named(const json& search_data, std::string_view name);

Result<json> fetch_token_page(const http::Client& client, std::string_view base, std::string_view access_token);
Result<std::string> fetch_token_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                    std::int64_t id);

// {} -> the first page of 100 tokens as the gateway sent it
Result<ojson> cmd_list_tokens(AppState& state, const Args& args);
// {id} -> the key, exactly as sent
Result<ojson> cmd_reveal_key(AppState& state, const Args& args);
// {name, group?} -> {id, name, key, base_url, model}
Result<ojson> cmd_allocate_key(AppState& state, const Args& args);

}  // namespace quillfen::setup
