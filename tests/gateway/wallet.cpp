// The wallet under the user API: top-up options and records, redeem codes, payment links.
#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

// Payment replies are judged by `message`, not by an envelope's `success`.
json payment_failure(std::string_view why) { return json{{"message", "error"}, {"data", why}}; }

// Only JSON integers count, so 10.5 or "10" gives nullopt and the caller answers with a payment
// failure.
std::optional<std::int64_t> amount_of(const json& body) {
  const auto it = body.find("amount");
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

void install_wallet_routes(Gateway& gateway, Routes& routes) {
  user_api_route(routes, gateway, "GET", "topup/info", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      if (authenticate(s, req, res)) reply_json(res, ok_envelope(s.topup_info));
    });
  });

  user_api_route(routes, gateway, "GET", "topup/self", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      if (!authenticate(s, req, res)) return;
      // A missing parameter takes the fallback, and so does text stoll rejects or cannot hold.
      const auto number = [&](const char* key, std::int64_t fallback) -> std::int64_t {
        try {
          return req.has_param(key) ? std::stoll(req.get_param_value(key)) : fallback;
        } catch (const std::exception&) {
          return fallback;
        }
      };
      // Paging works as in the token listings: p=2 with page_size=10 and 15 records lists indexes
      // 10..14.
      const std::int64_t page = std::max<std::int64_t>(number("p", 1), 1);
      const std::int64_t size = std::clamp<std::int64_t>(number("page_size", 10), 1, 100);
      json items = json::array();
      const auto total = static_cast<std::int64_t>(s.topup_records.size());
      for (std::int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i) {
        items.push_back(s.topup_records[static_cast<std::size_t>(i)]);
      }
      reply_json(res, ok_envelope(json{{"items", items}, {"total", total}, {"page", page}, {"page_size", size}}));
    });
  });

  user_api_route(routes, gateway, "POST", "topup", [&gateway](const httplib::Request& req, httplib::Response& res) {
    // The body is checked before the state lock and before sign-in, so a malformed body gets 400
    // even without a token.
    const auto body = json_object_body(req, res);
    if (!body) return;
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      const auto key = body->find("key");
      const auto code =
          key != body->end() && key->is_string() ? s.redeem_codes.find(key->get<std::string>()) : s.redeem_codes.end();
      // An unknown code, or a key that is not a string, gets the fail envelope with status 200.
      if (code == s.redeem_codes.end()) return reply_json(res, fail_envelope("无效的兑换码"));
      const std::int64_t quota = code->second;
      // Codes work once only: a second redeem of the same code finds nothing and fails.
      s.redeem_codes.erase(code);
      json& account = s.accounts.at(*user).user;
      // An account without quota counts as 0. Redeeming a 500 code twice from different codes adds
      // both, and the reply carries only the amount just redeemed.
      account["quota"] = account.value("quota", std::int64_t{0}) + quota;
      reply_json(res, ok_envelope(quota));
    });
  });

  user_api_route(routes, gateway, "POST", "pay", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    gateway.with_state([&](State& s) {
      if (!authenticate(s, req, res)) return;
      const auto amount = amount_of(*body);
      const auto method = body->find("payment_method");
      // Here any string is accepted as payment_method, unlike stripe/pay.
      if (!amount || method == body->end() || !method->is_string()) return reply_json(res, payment_failure("参数错误"));
      // The minimum is inclusive: with min_topup 10, an amount of 10 passes and 9 fails.
      if (*amount < s.min_topup) {
        return reply_json(res, payment_failure("充值数量不能小于 " + std::to_string(s.min_topup)));
      }
      const std::string trade = s.next_id("USR1NO");
      reply_json(res, json{{"message", "success"},
                           {"data", json{{"money", std::to_string(*amount)},
                                         {"out_trade_no", trade},
                                         {"type", method->get<std::string>()}}},
                           {"url", s.epay_url}});
    });
  });

  user_api_route(routes, gateway, "POST", "stripe/pay",
                 [&gateway](const httplib::Request& req, httplib::Response& res) {
                   const auto body = json_object_body(req, res);
                   if (!body) return;
                   gateway.with_state([&](State& s) {
                     if (!authenticate(s, req, res)) return;
                     const auto amount = amount_of(*body);
                     const auto method = body->find("payment_method");
                     // The JSON value is compared with the string, so a non-string or any other
                     // method fails.
                     if (!amount || method == body->end() || *method != "stripe") {
                       return reply_json(res, payment_failure("参数错误"));
                     }
                     if (*amount < s.min_topup) {
                       return reply_json(res, payment_failure("充值数量不能小于 " + std::to_string(s.min_topup)));
                     }
                     // The Stripe reply carries only the link, with no trade number.
                     reply_json(res, json{{"message", "success"}, {"data", json{{"pay_link", s.stripe_link}}}});
                   });
                 });
}

}  // namespace quillfen::testgw
