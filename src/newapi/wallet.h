// The Wallet screen's commands: balance, top-up options and records, redeem codes, payment links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/state.h"
#include "support/http/http.h"

namespace quillfen {

inline constexpr double kDefaultQuotaPerUnit = 500000.0;

// GET /api/user/self with the bearer token: the envelope's data (the user object).
Result<json> fetch_user_self(const http::Client& client, std::string_view base, std::string_view token);
// The redeemed quota; anything but an integer that fits gives 0.
Result<std::int64_t> redeem_topup_code(const http::Client& client, std::string_view base, std::string_view token,
                                       std::string_view code);
Result<std::string> request_epay_payment(const http::Client& client, std::string_view base, std::string_view token,
                                         std::int64_t amount, std::string_view method);
Result<std::string> request_stripe_payment(const http::Client& client, std::string_view base, std::string_view token,
                                           std::int64_t amount);
// A payment reply passes, whole, when its top-level `message` is exactly "success".
Result<json> read_payment_reply(json reply);

// quota_per_unit from a /api/status reply: from `data` when the key is there, else from the top
// level; anything but a number greater than 0 gives 500000.
double quota_per_unit_from_status(const json& reply);
// {quota, used_quota, quota_per_unit, username}
ojson balance_view(const json& user, double quota_per_unit);

Result<ojson> cmd_get_balance(AppState& state, const Args& args);
Result<ojson> cmd_topup_info(AppState& state, const Args& args);
Result<ojson> cmd_topup_records(AppState& state, const Args& args);
// {key}
Result<ojson> cmd_redeem_code(AppState& state, const Args& args);
// {amount, paymentMethod}
Result<ojson> cmd_create_epay_topup(AppState& state, const Args& args);
// {amount}
Result<ojson> cmd_create_stripe_topup(AppState& state, const Args& args);

}  // namespace quillfen
