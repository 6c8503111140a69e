/*
 * Wallet commands against the gateway: balance, top-up info and records, redemption codes, and
 * ePay or Stripe payment orders. Each cmd_ function copies the gateway base and runs its request
 * through run_with_relogin. run_with_relogin supplies the token and runs the request once more
 * with a renewed token after an authentication failure. Reads are unwrapped by read_envelope,
 * while payment replies are judged by read_payment_reply. Every POST comes from post, which marks
 * it for a fresh connection.
 */
#include "newapi/wallet.h"

#include "newapi/gateway.h"
#include "newapi/relogin.h"

namespace quillfen {
namespace {

// The user API's reply, passed through read_envelope.
Result<json> user_api_data(const http::Client& client, std::string_view base, std::string_view token,
                           const UserApiRequest& request) {
  // A transport failure returns here; otherwise the reply is unwrapped by read_envelope.
  json reply = TRY(user_api_request(client, base, token, request));
  return read_envelope(std::move(reply));
}

// Redemptions and payment orders: each one sent is one done, so none may go out twice.
UserApiRequest post(std::string suffix, json body) {
  UserApiRequest r;
  r.method = http::Method::Post;
  r.fresh_connection = true;
  r.suffix = std::move(suffix);
  r.body = std::move(body);
  return r;
}

}  // namespace

Result<json> fetch_user_self(const http::Client& client, std::string_view base, std::string_view token) {
  http::Request request;
  request.url = join_url(base, "/api/user/self");
  request.bearer(token);
  // Unlike the other requests, this one carries the token as a bearer header through
  // send_authorized_for_json rather than through user_api_request.
  json reply = TRY(send_authorized_for_json(client, std::move(request)));
  return read_envelope(std::move(reply));
}

Result<std::int64_t> redeem_topup_code(const http::Client& client, std::string_view base, std::string_view token,
                                       std::string_view code) {
  const json data = TRY(user_api_data(client, base, token, post("topup", json{{"key", code}})));
  // Data that as_i64 cannot read, such as null, gives 0 rather than an error.
  return jsonx::as_i64(data).value_or(0);
}

Result<json> read_payment_reply(json reply) {
  if (reply.is_object()) {
    const std::string* message = jsonx::string_member(reply, "message");
    // The reply passes only when message is exactly success, and then the whole reply is returned,
    // not its data. Otherwise a string data becomes the error text.
    if (message != nullptr && *message == "success") return reply;
    if (const std::string* data = jsonx::string_member(reply, "data")) return std::unexpected(AppError::api(*data));
  }
  return std::unexpected(AppError::api("支付发起失败"));
}

Result<std::string> request_epay_payment(const http::Client& client, std::string_view base, std::string_view token,
                                         std::int64_t amount, std::string_view method) {
  json reply =
      TRY(user_api_request(client, base, token, post("pay", json{{"amount", amount}, {"payment_method", method}})));
  const json passed = TRY(read_payment_reply(std::move(reply)));
  // The ePay redirect is read from the reply's top-level url member.
  if (const std::string* url = jsonx::string_member(passed, "url")) return *url;
  return std::unexpected(AppError::api("支付网关未返回跳转地址"));
}

Result<std::string> request_stripe_payment(const http::Client& client, std::string_view base, std::string_view token,
                                           std::int64_t amount) {
  json reply = TRY(user_api_request(client, base, token,
                                    post("stripe/pay", json{{"amount", amount}, {"payment_method", "stripe"}})));
  const json passed = TRY(read_payment_reply(std::move(reply)));
  const json* data = jsonx::member(passed, "data");
  if (data != nullptr && data->is_object()) {
    // The Stripe link sits one level down, in data.pay_link.
    if (const std::string* link = jsonx::string_member(*data, "pay_link")) return *link;
  }
  return std::unexpected(AppError::api("Stripe 未返回支付链接"));
}

double quota_per_unit_from_status(const json& reply) {
  const json* scope = &reply;
  if (reply.is_object()) {
    // The value is looked up in data when the reply is an object with that member, otherwise in
    // the reply itself.
    if (const json* data = jsonx::member(reply, "data")) scope = data;
  }
  if (scope->is_object()) {
    const json* value = jsonx::member(*scope, "quota_per_unit");
    if (value != nullptr && value->is_number()) {
      const double v = value->get<double>();
      // Only a positive number is used; 0, a negative number, or a number sent as a string all
      // fall back to kDefaultQuotaPerUnit.
      if (v > 0) return v;
    }
  }
  return kDefaultQuotaPerUnit;
}

ojson balance_view(const json& user, double quota_per_unit) {
  const auto integer = [&](const char* key) -> std::int64_t {
    const json* v = user.is_object() ? jsonx::member(user, key) : nullptr;
    // A missing or unreadable member counts as 0, and so does every member when user is not an
    // object.
    return v != nullptr ? jsonx::as_i64(*v).value_or(0) : 0;
  };
  const std::string* username = user.is_object() ? jsonx::string_member(user, "username") : nullptr;
  ojson o = ojson::object();
  o["quota"] = integer("quota");
  o["used_quota"] = integer("used_quota");
  o["quota_per_unit"] = quota_per_unit;
  o["username"] = username != nullptr ? ojson(*username) : ojson(nullptr);
  return o;
}

Result<ojson> cmd_get_balance(AppState& state, const Args&) {
  const http::Client& client = *state.client;
  const std::string base = copy_newapi_base(state);
  // A failure here, after the one renewal, ends the command, and the status request below is never
  // made.
  const json user = TRY(run_with_relogin(
      state, base, [&](const std::string& b, const std::string& t) { return fetch_user_self(client, b, t); }));
  // Only after the user was read; any failure here quietly gives the default.
  double quota_per_unit = kDefaultQuotaPerUnit;
  http::Request status;
  status.url = join_url(base, "/api/status");
  // This request is sent without a token and outside run_with_relogin, so an authentication
  // failure here is not retried.
  if (auto reply = send_for_json(client, status)) quota_per_unit = quota_per_unit_from_status(*reply);
  return balance_view(user, quota_per_unit);
}

Result<ojson> cmd_topup_info(AppState& state, const Args&) {
  const http::Client& client = *state.client;
  UserApiRequest request;
  request.suffix = "topup/info";
  const json data =
      TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
        return user_api_data(client, b, t, request);
      }));
  return ojson(data);
}

Result<ojson> cmd_topup_records(AppState& state, const Args&) {
  const http::Client& client = *state.client;
  UserApiRequest request;
  request.suffix = "topup/self";
  // Only the first page, of 20 records, is requested.
  request.query = {{"p", "1"}, {"page_size", "20"}};
  const json data =
      TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
        return user_api_data(client, b, t, request);
      }));
  return ojson(data);
}

Result<ojson> cmd_redeem_code(AppState& state, const Args& args) {
  const std::string key = TRY(args.text("key"));
  const http::Client& client = *state.client;
  const std::int64_t quota =
      TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
        return redeem_topup_code(client, b, t, key);
      }));
  return ojson(quota);
}

Result<ojson> cmd_create_epay_topup(AppState& state, const Args& args) {
  const std::int64_t amount = TRY(args.i64("amount"));
  const std::string method = TRY(args.text("paymentMethod"));
  const http::Client& client = *state.client;
  std::string url =
      TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
        return request_epay_payment(client, b, t, amount, method);
      }));
  return ojson(std::move(url));
}

Result<ojson> cmd_create_stripe_topup(AppState& state, const Args& args) {
  const std::int64_t amount = TRY(args.i64("amount"));
  const http::Client& client = *state.client;
  std::string link =
      TRY(run_with_relogin(state, copy_newapi_base(state), [&](const std::string& b, const std::string& t) {
        return request_stripe_payment(client, b, t, amount);
      }));
  return ojson(std::move(link));
}

}  // namespace quillfen
