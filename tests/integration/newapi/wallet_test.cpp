// The wallet commands against the stand-in gateway: replies, failures, and the re-login frame.
#include <future>

#include "integration/newapi/fixture.h"
#include "newapi/gateway.h"
#include "support/fake_credentials.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::testing {
namespace {

using testgw::Fault;

// Every test starts with one account, alice. It has quota 2500000 with 500000 used, plus the
// top-up settings, thirty top-up records and one code worth 500.
class WalletTest : public GatewayTest {
 protected:
  WalletTest() {
    gw.add_account({"alice", "alice-pw", json{{"quota", 2500000}, {"used_quota", 500000}}, {}});
    gw.with_state([](testgw::State& s) {
      s.topup_info = json{{"pay_methods", json::array({json{{"type", "alipay"}, {"name", "支付宝"}}})},
                          {"enable_online_topup", true},
                          {"amount_options", json::array({10, 50})},
                          {"price", 1.50}};
      // Records go in from id 30 down to 1. A first page of twenty is therefore expected to start
      // at id 30, with ten records left beyond it.
      for (int i = 30; i >= 1; --i) s.topup_records.push_back(json{{"id", i}, {"amount", i * 10}});
      s.redeem_codes["CODE-500"] = 500;
    });
  }
  // No password is kept here, so a rejected token cannot be renewed.
  void signed_in() { sign_in("alice", "alice-pw"); }
  // Remembers alice (in a store of this test's own), so that a rejected token can be renewed.
  void remembered() {
    // The store has to exist before sign_in, because the remembered password is written during it.
    // Held in the optional, it stays in place for the rest of the test.
    creds.emplace();
    sign_in("alice", "alice-pw", true);
  }
  std::optional<FakeCredentials> creds;
};

// With no session, each command fails with the not-signed-in text. The empty request log shows
// this check runs before anything is sent.
TEST_F(WalletTest, EveryCommandNeedsASession) {
  const struct {
    const char* name;
    json args;
  } commands[] = {
      {"get_balance", json::object()},
      {"topup_info", json::object()},
      {"topup_records", json::object()},
      {"redeem_code", json{{"key", "CODE-500"}}},
      {"create_epay_topup", json{{"amount", 10}, {"paymentMethod", "alipay"}}},
      {"create_stripe_topup", json{{"amount", 10}}},
  };
  for (const auto& c : commands) EXPECT_EQ(error_of(c.name, c.args), "未登录或登录已过期") << c.name;
  EXPECT_TRUE(gw.requests().empty());
}

// A balance takes two requests in this order: the user object with the bearer token, then the
// status without one.
TEST_F(WalletTest, Balance) {
  signed_in();
  gw.clear_log();
  const Outcome out = run("get_balance");
  ASSERT_TRUE(out.ok) << out.json;
  // quota_per_unit is written as 500000.0, a floating-point value, while both quotas stay
  // integers. username comes from the user object.
  EXPECT_EQ(out.json, R"({"quota":2500000,"used_quota":500000,"quota_per_unit":500000.0,"username":"alice"})");
  const auto log = gw.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/api/user/self");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + *state->session.copy().access_token);
  EXPECT_EQ(log[1].path, "/api/status");
  EXPECT_FALSE(log[1].header("Authorization"));
}

TEST_F(WalletTest, BalanceFallsBackToTheDefaultUnit) {
  signed_in();
  // quota_per_unit is read from data when the reply has a data key, otherwise from the top level.
  // It is kept only if it is a positive number, so 0, -1, "250", a missing key and data:null all
  // give 500000. The success flag and HTTP status are not consulted, which is why the 500 reply
  // still yields 7.5.
  const struct {
    Fault status;
    double expected;
  } cases[] = {
      {Fault::reply_json(json{{"success", true}, {"data", {{"quota_per_unit", 0}}}}), 500000},
      {Fault::reply_json(json{{"success", true}, {"data", {{"quota_per_unit", -1}}}}), 500000},
      {Fault::reply_json(json{{"success", true}, {"data", {{"quota_per_unit", "250"}}}}), 500000},
      {Fault::reply_json(json{{"success", true}, {"data", {{"other", 1}}}}), 500000},
      {Fault::reply_json(json{{"data", nullptr}, {"quota_per_unit", 250}}), 500000},
      {Fault::reply_json(json{{"quota_per_unit", 250}}), 250},
      {Fault::reply_json(json{{"success", false}, {"data", {{"quota_per_unit", 7.5}}}}, 500), 7.5},
      {Fault::reply(200, "<html>maintenance</html>", "text/html"), 500000},
      {Fault::dropped(), 500000},
  };
  // Whatever the status reply holds, the balance command itself must succeed. An HTML page or a
  // dropped connection only costs the unit.
  for (const auto& c : cases) {
    gw.inject("GET", "/api/status", c.status);
    const Outcome out = run("get_balance");
    ASSERT_TRUE(out.ok) << out.json;
    EXPECT_EQ(out.value()["quota_per_unit"].get<double>(), c.expected) << out.json;
  }
}

TEST_F(WalletTest, BalanceOfAnOddUserObject) {
  signed_in();
  gw.inject("GET", "/api/user/self",
            Fault::reply_json(json{{"success", true}, {"data", {{"quota", 12.5}, {"used_quota", -3}}}}));
  // A fractional quota of 12.5 reads as 0, a negative used_quota of -3 is kept, and a user object
  // without a username gives null.
  EXPECT_EQ(run("get_balance").json, R"({"quota":0,"used_quota":-3,"quota_per_unit":500000.0,"username":null})");
  // The status is read only after the user was.
  gw.clear_log();
  // A refused user request ends the command with the gateway's message. The zero count below shows
  // the status is never asked for.
  gw.inject("GET", "/api/user/self", Fault::reply_json(json{{"success", false}, {"message", "系统维护中"}}));
  EXPECT_EQ(error_of("get_balance"), "New API 返回错误: 系统维护中");
  EXPECT_EQ(count_to("/api/status"), 0u);
}

TEST_F(WalletTest, TopUpInfoAndRecordsPassTheDataOn) {
  signed_in();
  const Outcome info = run("topup_info");
  ASSERT_TRUE(info.ok) << info.json;
  // Keys in byte order, numbers in the writer's own form.
  EXPECT_EQ(info.json, R"({"amount_options":[10,50],"enable_online_topup":true,)"
                       R"("pay_methods":[{"name":"支付宝","type":"alipay"}],"price":1.5})");

  const Outcome records = run("topup_records");
  ASSERT_TRUE(records.ok) << records.json;
  // Of the thirty records, twenty come back, newest first. The query carries exactly the pairs p=1
  // and page_size=20, in that order.
  EXPECT_EQ(records.value()["items"].size(), 20u);
  EXPECT_EQ(records.value()["items"][0]["id"], 30);
  const auto asked = gw.requests_to("/api/user/topup/self").back();
  const std::vector<std::pair<std::string, std::string>> query{{"p", "1"}, {"page_size", "20"}};
  EXPECT_EQ(asked.query, query);

  // A success reply with no data key gives a null result, not an error.
  gw.inject("GET", "/api/user/topup/info", Fault::reply_json(json{{"success", true}}));
  EXPECT_EQ(run("topup_info").json, "null");
}

TEST_F(WalletTest, UserApiUnderEitherPrefix) {
  signed_in();
  // The gateway answers under /api/user/self/: the first attempt takes it.
  gw.with_state([](testgw::State& s) { s.user_api_prefix = "/api/user/self/"; });
  gw.clear_log();
  EXPECT_TRUE(run("topup_info").ok);
  EXPECT_EQ(gw.requests().size(), 1u);
  // Under /api/user/: the first attempt is a 404, the second answers.
  gw.with_state([](testgw::State& s) { s.user_api_prefix = "/api/user/"; });
  gw.clear_log();
  ASSERT_TRUE(run("redeem_code", json{{"key", "CODE-500"}}).ok);
  const auto log = gw.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/api/user/self/topup");
  EXPECT_EQ(log[1].path, "/api/user/topup");
  EXPECT_EQ(log[0].body, log[1].body);  // each attempt sends the whole request again
  // Both attempts carry the same bearer token.
  EXPECT_EQ(log[1].header("Authorization"), log[0].header("Authorization"));
  // Neither prefix exists.
  gw.with_state([](testgw::State& s) { s.user_api_prefix = "/nowhere/"; });
  // When both prefixes answer 404, the error shows the path with the optional segment written as
  // (self), plus the status.
  EXPECT_EQ(error_of("topup_info"), "New API 返回错误: 接口 /api/user(/self)/topup/info 不存在（HTTP 404）");
}

// user_api_request is called directly, with the gateway answering only under /api/user/. Each case
// changes just the first attempt, under /api/user/self/.
TEST_F(WalletTest, UserApiJudgesOnlyA404AsMissing) {
  signed_in();
  const std::string token = *state->session.copy().access_token;
  UserApiRequest request;
  request.suffix = "topup/info";
  using Kind = AppError::Kind;
  const struct {
    Fault first;
    std::optional<Kind> error;  // none: the body comes back
    std::size_t attempts;
  } cases[] = {
      {Fault::reply(401, R"({"success":false,"message":"no"})"), Kind::NotLoggedIn, 1},
      {Fault::cut_short(401), Kind::NotLoggedIn, 1},  // judged by its status, body unread
      {Fault::reply(500, R"({"success":false})"), std::nullopt, 1},
      {Fault::reply(200, "<html></html>", "text/html"), Kind::Network, 1},
      {Fault::dropped(), Kind::Network, 1},
      {Fault::reply(404, R"({"success":false})"), std::nullopt, 2},  // the second prefix answers 200
      {Fault::cut_short(404), std::nullopt, 2},                      // a 404's body is discarded unread
  };
  // The table's rules work out as follows. A 401 is NotLoggedIn after one attempt. A 500 with a
  // JSON body is handed back as a value for the caller to judge. A non-JSON 200 or a dropped
  // connection is Network. Only a 404 leads to the second prefix.
  gw.with_state([](testgw::State& s) { s.user_api_prefix = "/api/user/"; });
  for (const auto& c : cases) {
    gw.inject("GET", "/api/user/self/topup/info", c.first);
    gw.clear_log();
    const auto r = user_api_request(*state->client, gw.base_url(), token, request);
    // The attempts count is streamed only to name the case in a failure message.
    EXPECT_EQ(r.has_value(), !c.error) << c.attempts;
    if (!r) {
      EXPECT_EQ(r.error().kind, c.error);
      // No error detail may contain the access token.
      EXPECT_EQ(r.error().detail.find(token), std::string::npos);
    }
    EXPECT_EQ(gw.requests().size(), c.attempts);
  }
}

TEST_F(WalletTest, RedeemCode) {
  signed_in();
  const Outcome out = run("redeem_code", json{{"key", "CODE-500"}});
  ASSERT_TRUE(out.ok) << out.json;
  // The result is the number the gateway put in data. Redeeming the same code again is refused by
  // the gateway, and its message is passed on.
  EXPECT_EQ(out.json, "500");
  EXPECT_EQ(gw.requests_to("/api/user/topup").back().body, R"({"key":"CODE-500"})");
  EXPECT_EQ(error_of("redeem_code", json{{"key", "CODE-500"}}), "New API 返回错误: 无效的兑换码");

  // A string, null, a fraction, or 18446744073709551615 (past the signed 64-bit range) all give 0
  // rather than an error.
  for (const json& data : {json("500"), json(nullptr), json(2.5), json(18446744073709551615u)}) {
    gw.inject("POST", "/api/user/topup", Fault::reply_json(json{{"success", true}, {"data", data}}));
    EXPECT_EQ(run("redeem_code", json{{"key", "x"}}).json, "0") << data;
  }
}

TEST_F(WalletTest, EpayTopUp) {
  signed_in();
  const Outcome out = run("create_epay_topup", json{{"amount", 10}, {"paymentMethod", "alipay"}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, R"("https://pay.example/submit.php")");
  // paymentMethod is sent renamed to payment_method, and the redirect URL comes back as a JSON
  // string.
  EXPECT_EQ(gw.requests_to("/api/user/pay").back().body, R"({"amount":10,"payment_method":"alipay"})");

  // Only a message of exactly lowercase "success" counts as accepted; the success flag is ignored.
  // After that, url must be a string. Otherwise a string data becomes the error text, and failing
  // that a fixed text is used.
  const struct {
    json reply;
    std::string error;
  } cases[] = {
      {json{{"message", "Success"}, {"data", "金额过低"}, {"url", "u"}}, "New API 返回错误: 金额过低"},
      {json{{"message", "error"}}, "New API 返回错误: 支付发起失败"},
      {json{{"message", "error"}, {"data", json::object()}}, "New API 返回错误: 支付发起失败"},
      {json{{"message", "success"}, {"data", json::object()}}, "New API 返回错误: 支付网关未返回跳转地址"},
      {json{{"message", "success"}, {"url", 5}}, "New API 返回错误: 支付网关未返回跳转地址"},
      {json{{"success", true}, {"message", ""}, {"url", "u"}}, "New API 返回错误: 支付发起失败"},
  };
  for (const auto& c : cases) {
    gw.inject("POST", "/api/user/pay", Fault::reply_json(c.reply));
    EXPECT_EQ(error_of("create_epay_topup", json{{"amount", 10}, {"paymentMethod", "wxpay"}}), c.error) << c.reply;
  }
  // The gateway's own refusal of a small amount.
  EXPECT_EQ(error_of("create_epay_topup", json{{"amount", -5}, {"paymentMethod", "alipay"}}),
            "New API 返回错误: 充值数量不能小于 1");
  // The -5 is forwarded unchanged, because the client makes no range check of its own.
  EXPECT_EQ(gw.requests_to("/api/user/pay").back().body, R"({"amount":-5,"payment_method":"alipay"})");
}

TEST_F(WalletTest, StripeTopUp) {
  signed_in();
  const Outcome out = run("create_stripe_topup", json{{"amount", 20}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, R"("https://checkout.stripe.example/c/pay/cs_test")");
  // Stripe pay always sends payment_method "stripe" alongside the amount.
  EXPECT_EQ(gw.requests_to("/api/user/stripe/pay").back().body, R"({"amount":20,"payment_method":"stripe"})");

  // The link must be a string at data.pay_link. A number there, a string data, or a top-level
  // pay_link all give the missing-link error. A failed message with string data passes that text
  // on.
  const struct {
    json reply;
    std::string error;
  } cases[] = {
      {json{{"message", "success"}, {"data", {{"pay_link", 5}}}}, "New API 返回错误: Stripe 未返回支付链接"},
      {json{{"message", "success"}, {"data", "https://x"}}, "New API 返回错误: Stripe 未返回支付链接"},
      {json{{"message", "success"}, {"pay_link", "https://x"}}, "New API 返回错误: Stripe 未返回支付链接"},
      {json{{"message", "failed"}, {"data", "Stripe 未启用"}}, "New API 返回错误: Stripe 未启用"},
  };
  for (const auto& c : cases) {
    gw.inject("POST", "/api/user/stripe/pay", Fault::reply_json(c.reply));
    EXPECT_EQ(error_of("create_stripe_topup", json{{"amount", 20}}), c.error) << c.reply;
  }
}

// Arguments are checked against their declared types before anything is sent. A fraction, a
// string, 9223372036854775808 (one past the i64 maximum), a missing key and a number for the
// string key each fail naming the argument.
TEST_F(WalletTest, AmountsAreCheckedBeforeAnyRequest) {
  signed_in();
  gw.clear_log();
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"create_epay_topup", R"({"amount":10.5,"paymentMethod":"alipay"})",
       "invalid args `amount` for command `create_epay_topup`: invalid type: floating point `10.5`, expected i64"},
      {"create_epay_topup", R"({"amount":"10","paymentMethod":"alipay"})",
       "invalid args `amount` for command `create_epay_topup`: invalid type: string \"10\", expected i64"},
      {"create_stripe_topup", R"({"amount":9223372036854775808})",
       "invalid args `amount` for command `create_stripe_topup`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"create_stripe_topup", R"({})",
       "invalid args `amount` for command `create_stripe_topup`: command create_stripe_topup missing required key "
       "amount"},
      {"create_epay_topup", R"({"amount":10})",
       "invalid args `paymentMethod` for command `create_epay_topup`: command create_epay_topup missing required key "
       "paymentMethod"},
      {"redeem_code", R"({"key":5})",
       "invalid args `key` for command `redeem_code`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, json::parse(c.args)), c.error);
  // The log stays empty across all six refusals.
  EXPECT_TRUE(gw.requests().empty());
}

TEST_F(WalletTest, RejectedTokenIsRenewedOnceAndTheRequestRepeatedOnce) {
  remembered();
  const std::string old_token = *state->session.copy().access_token;
  gw.revoke_tokens();
  gw.clear_log();
  const Outcome out = run("topup_info");
  ASSERT_TRUE(out.ok) << out.json;
  std::vector<std::string> paths;
  for (const auto& r : gw.requests()) paths.push_back(r.path);
  // The expected order starts with both prefixes tried using the old token. Next the encryption
  // key is fetched and the remembered password is sent to login. Finally the same two attempts run
  // once more with the new token: one renewal, one repeat.
  const std::vector<std::string> expected = {"/api/user/self/topup/info",      "/api/user/topup/info",
                                             "/api/user/login/encryption-key", "/api/user/login",
                                             "/api/user/self/topup/info",      "/api/user/topup/info"};
  EXPECT_EQ(paths, expected);
  const std::string new_token = *state->session.copy().access_token;
  // The renewed token replaces the old one in the session, and the last request carries it.
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(gw.requests().back().header("Authorization"), "Bearer " + new_token);
}

TEST_F(WalletTest, RepeatThatFailsAgainIsTheReply) {
  remembered();
  // kAlways keeps every user request refused, so the repeat after renewal fails as well. That
  // failure is the reply: two user requests, one login, and no status request.
  gw.inject("GET", "/api/user/self", Fault::reply(401, R"({"success":false,"message":"Invalid access token"})"),
            testgw::kAlways);
  gw.clear_log();
  EXPECT_EQ(error_of("get_balance"), "未登录或登录已过期");
  EXPECT_EQ(count_to("/api/user/self"), 2u);
  EXPECT_EQ(count_to("/api/user/login"), 1u);
  EXPECT_EQ(count_to("/api/status"), 0u);
}

// A refusal is judged by its status line: a 401 whose body is cut short is a refused token, so the
// command signs in again and repeats, instead of failing as a broken transfer.
TEST_F(WalletTest, RefusalCutShortStillRenews) {
  remembered();
  // Each entry gives the command, its arguments, and the method and path whose reply is a 401 cut
  // short; the paths are the ones under the /api/user/self prefix.
  const FaultedCall cases[] = {
      {"get_balance", json::object(), "GET", "/api/user/self"},
      {"topup_records", json::object(), "GET", "/api/user/self/topup/self"},
      {"create_epay_topup", json{{"amount", 10}, {"paymentMethod", "alipay"}}, "POST", "/api/user/self/pay"},
  };
  for (const auto& c : cases) {
    gw.inject(c.method, c.path, Fault::cut_short(401));
    gw.clear_log();
    const Outcome out = run(c.command, c.args);
    EXPECT_TRUE(out.ok) << c.command << ": " << out.json;
    // Exactly one sign-in per command, and the repeat succeeds.
    EXPECT_EQ(count_to("/api/user/login"), 1u) << c.command;
  }
}

// A dropped connection or an HTML body is a network failure, and a gateway message is passed on.
// Neither one makes the command sign in again.
TEST_F(WalletTest, OnlyAuthenticationFailuresRenew) {
  remembered();
  const struct {
    Fault fault;
    std::string error;
  } cases[] = {
      {Fault::dropped(), "网络请求失败: "},
      {Fault::reply(200, "<html></html>", "text/html"), "网络请求失败: "},
      {Fault::reply_json(json{{"message", "error"}, {"data", "额度不足"}}), "New API 返回错误: 额度不足"},
      // A payment text that happens to say so counts too: renewed, and the repeat goes through.
      {Fault::reply_json(json{{"message", "error"}, {"data", "Unauthorized payment channel"}}), "RENEWED"},
  };
  for (const auto& c : cases) {
    gw.inject("POST", "/api/user/pay", c.fault);
    gw.clear_log();
    const Outcome out = run("create_epay_topup", json{{"amount", 10}, {"paymentMethod", "alipay"}});
    // "RENEWED" is a marker in the table, not an expected error text.
    if (c.error == "RENEWED") {
      EXPECT_EQ(count_to("/api/user/login"), 1u);
      EXPECT_TRUE(out.ok) << out.json;
    } else {
      EXPECT_FALSE(out.ok);
      EXPECT_TRUE(out.value().get<std::string>().starts_with(c.error)) << out.json;
      EXPECT_EQ(count_to("/api/user/login"), 0u) << out.json;
    }
    // Drops any fault still pending, so each case starts from a plain gateway.
    gw.clear_faults();
  }
}

TEST_F(WalletTest, RenewalWithNothingRememberedIsNotLoggedIn) {
  signed_in();
  gw.revoke_tokens();
  EXPECT_EQ(error_of("redeem_code", json{{"key", "CODE-500"}}), "未登录或登录已过期");
  // With nothing remembered, the refused token cannot be renewed, and the command reports not
  // signed in.
  EXPECT_TRUE(state->session.copy().logged_in);  // a refused re-login changes nothing
}

TEST_F(WalletTest, TwoBalancesAtOnce) {
  signed_in();
  // Each request to the user waits until the other one has arrived too.
  gw.inject("GET", "/api/user/self", Fault::gather(2), 2);
  auto a = std::async(std::launch::async, [&] { return run("get_balance"); });
  auto b = std::async(std::launch::async, [&] { return run("get_balance"); });
  const Outcome first = a.get();
  const Outcome second = b.get();
  EXPECT_TRUE(first.ok) << first.json;
  EXPECT_TRUE(second.ok) << second.json;
}

// Arrays nested `levels` deep around 1, inside an envelope: one level more in all.
std::string nested_envelope(int levels) {
  // For example, levels 2 gives {"success":true,"data":[[1]]}, where the envelope object adds a
  // third level.
  return R"({"success":true,"data":)" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
}

TEST_F(WalletTest, DeepOrHugeRepliesAreRefusedNotFollowedDown) {
  signed_in();
  // Data nested kMaxDepth-1 deep plus the envelope sits exactly at the limit, which the texts
  // below expect as 128. One more level is refused, and so is 100000, without following it down.
  const std::string at_limit = nested_envelope(jsonx::kMaxDepth - 1);
  const std::string too_deep = nested_envelope(jsonx::kMaxDepth);
  const std::string very_deep = nested_envelope(100000);
  // The string alone is http::kMaxBody bytes, 16777216, so the envelope takes the body past the
  // limit.
  const std::string huge = R"({"success":true,"data":")" + std::string(http::kMaxBody, 'x') + "\"}";
  const struct {
    const char* name;
    const std::string& reply;
    bool ok;
    const char* error_part;
  } cases[] = {
      {"at the depth limit", at_limit, true, ""},
      {"one level deeper", too_deep, false, "nesting deeper than 128 levels"},
      {"a hundred thousand levels", very_deep, false, "nesting deeper than 128 levels"},
      {"over the size limit", huge, false, "more than the 16777216 allowed"},
  };
  for (const auto& c : cases) {
    gw.inject("GET", "/api/user/self/topup/info", Fault::reply(200, c.reply));
    const Outcome out = run("topup_info");
    EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.json.substr(0, 200);
    if (c.ok) {
      // On success the result is the data part alone: the reply minus its envelope prefix and its
      // closing brace.
      EXPECT_EQ(out.json, at_limit.substr(std::string_view(R"({"success":true,"data":)").size(),
                                          at_limit.size() - std::string_view(R"({"success":true,"data":)").size() - 1))
          << c.name;
    } else {
      // A refusal is a network failure whose text names the limit that was hit.
      const std::string text = out.value().get<std::string>();
      EXPECT_TRUE(text.starts_with("网络请求失败: ")) << c.name << ": " << text;
      EXPECT_NE(text.find(c.error_part), std::string::npos) << c.name << ": " << text;
    }
  }
}

TEST_F(WalletTest, DeepSignInReplyIsANetworkFailureEveryTime) {
  // With the login reply always this deep, the sign-in fails as a network error and the session
  // stays signed out.
  gw.inject("POST", "/api/user/login", Fault::reply(200, nested_envelope(100000)), testgw::kAlways);
  const std::string text =
      error_of("login", json{{"username", "alice"}, {"password", "alice-pw"}, {"remember", false}});
  EXPECT_TRUE(text.starts_with("网络请求失败: ")) << text;
  EXPECT_FALSE(state->session.copy().logged_in);
  // With the password remembered, every start signs in again: the deep reply is refused there too.
  creds.emplace();
  gw.clear_faults();
  sign_in("alice", "alice-pw", true);
  // Signing out with forget false keeps the password, so auto_login tries to sign in again.
  run("logout", json{{"forget", false}});
  gw.inject("POST", "/api/user/login", Fault::reply(200, nested_envelope(100000)), testgw::kAlways);
  const Outcome again = run("auto_login");
  ASSERT_TRUE(again.ok) << again.json;
  // auto_login absorbs the refused reply, giving ok with null rather than an error.
  EXPECT_EQ(again.json, "null");
}

// A request is out with the first token when the session changes under it; then the gateway
// rejects that token. Renewing must not undo a sign-out, must not hand another gateway's token to
// this one, and takes a newer token of this gateway as it is.
TEST_F(WalletTest, RenewalAfterTheSessionChangedUnderTheRequest) {
  // A second gateway with its own alice, used as the target the settings switch to.
  testgw::Gateway other;
  other.add_account({"alice", "alice-pw", json::object(), {}});
  enum class Meanwhile { SignOut, OtherGateway, SignInAgain };
  const struct {
    const char* name;
    Meanwhile meanwhile;
    bool ok;
    std::size_t sign_ins;  // at this gateway, once the request is out: none by the renewal
  } cases[] = {
      {"signed out", Meanwhile::SignOut, false, 0},
      {"switched to another gateway and signed in there", Meanwhile::OtherGateway, false, 0},
      {"signed in again at this gateway", Meanwhile::SignInAgain, true, 1},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so no session carries over from the case before.
    state = make_state_with_client(Settings{gw.base_url(), "gpt-5.6-luna"});
    remembered();
    gw.clear_log();
    // The test itself counts as the second arrival, so the user request stays held until the test
    // raises arrived and notifies.
    Fault held = Fault::gather(2);  // waits for the test, which counts as the second arrival
    // Once released, the held request is answered with a 401 and a refused-token message.
    held.status = 401;
    held.body = R"({"success":false,"message":"无权进行此操作，access token 无效"})";
    gw.inject("GET", "/api/user/self", held);
    auto pending = std::async(std::launch::async, [&] { return run("get_balance"); });
    // Waits until one user request is logged. The session is therefore changed only once the
    // request is already out with the first token.
    ASSERT_TRUE(gw.wait_for("/api/user/self", 1)) << c.name;
    switch (c.meanwhile) {
      case Meanwhile::SignOut: run("logout", json{{"forget", false}}); break;
      case Meanwhile::OtherGateway:
        run("update_settings", json{{"settings", {{"newapi_base", other.base_url()}, {"model", "gpt-5.6-luna"}}}});
        sign_in("alice", "alice-pw");
        break;
      case Meanwhile::SignInAgain: sign_in("alice", "alice-pw"); break;
    }
    // The session after the change; the renewal must leave it exactly as it is.
    const Session changed = state->session.copy();
    {
      // arrived is raised under the gathering's mutex and the waiters are notified afterwards,
      // which releases the held request.
      std::lock_guard guard(held.gathering->mutex);
      ++held.gathering->arrived;
    }
    held.gathering->all_here.notify_all();
    const Outcome out = pending.get();

    EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.json;
    if (!c.ok) {
      EXPECT_EQ(out.json, R"("未登录或登录已过期")") << c.name;
    }
    // The renewal never signs in. The single login in the third case is the test's own sign_in.
    EXPECT_EQ(gw.requests_to("/api/user/login").size(), c.sign_ins) << c.name;
    EXPECT_EQ(state->session.copy().access_token, changed.access_token) << c.name;
    const auto asked = gw.requests_to("/api/user/self");
    // The request is repeated only in the third case, and then with the token from the test's
    // sign-in.
    ASSERT_EQ(asked.size(), c.ok ? 2U : 1U) << c.name;
    if (c.ok) {
      EXPECT_EQ(asked.back().header("Authorization"), "Bearer " + *changed.access_token) << c.name;
    }
    if (c.meanwhile == Meanwhile::OtherGateway) {
      // After the switch, no request to this gateway may carry the other gateway's token.
      for (const auto& r : asked) EXPECT_NE(r.header("Authorization"), "Bearer " + *changed.access_token) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillfen::testing
