// The one token created for an account without any: what every outcome of the creation request
// leaves in the recovery record, and what the next run does with it.
#include <gtest/gtest.h>

#include <thread>

#include "integration/setup/auto_child.h"
#include "integration/setup/auto_fixture.h"
#include "setup/run_hooks.h"
#include "support/harness.h"

namespace quillfen::setup::autotest {
namespace {

using testgw::Fault;

constexpr const char* kGuard =
    R"("New API 返回错误: 上次创建令牌的结果尚未确认，本次查询仍未找到。已停止重复创建；请稍后重试或在 New API 核实上次创建结果")";

enum class Next { Refuses, RetriesSameName, UsesStored };

TEST(AutoCreationTest, OutcomeTable) {
  const struct {
    const char* name;
    Fault fault;
    std::string reply_prefix;
    bool attempted_after;
    Next next;
  } cases[] = {
      {"408", Fault::with_status(408), R"("New API 返回错误: 创建令牌结果未确认：HTTP 408")", true, Next::Refuses},
      {"503", Fault::with_status(503), R"("New API 返回错误: 创建令牌结果未确认：HTTP 503")", true, Next::Refuses},
      {"dropped connection", Fault::dropped(), R"("网络请求失败: )", true, Next::Refuses},
      // The kept-alive connection of the earlier requests dies under the creation: it must not
      // be sent again on a new one.
      {"hung up before the creation", Fault::hung_up(false), R"("网络请求失败: )", true, Next::Refuses},
      {"hung up after storing the creation", Fault::hung_up(true), R"("网络请求失败: )", true, Next::UsesStored},
      {"time limit", Fault::delayed(std::chrono::seconds(3)), R"("网络请求失败: )", true, Next::Refuses},
      {"200 without success", Fault::reply_json({{"message", ""}}),
       R"("New API 返回错误: 创建令牌响应缺少有效的 success，结果未确认")", true, Next::Refuses},
      {"200 with success as text", Fault::reply_json({{"success", "true"}}),
       R"("New API 返回错误: 创建令牌响应缺少有效的 success，结果未确认")", true, Next::Refuses},
      {"200 not JSON", Fault::reply(200, "ok", "text/plain"),
       R"("New API 返回错误: 创建令牌：服务响应不是有效的 JSON")", true, Next::Refuses},
      {"200 with success false", Fault::reply_json({{"success", false}, {"message", "x"}}),
       R"("New API 拒绝请求: 服务拒绝创建令牌")", false, Next::RetriesSameName},
      {"403", Fault::with_status(403), R"("New API 拒绝请求: 创建令牌被拒绝：HTTP 403")", false, Next::RetriesSameName},
      {"401", Fault::with_status(401), R"("未登录或登录已过期")", false, Next::RetriesSameName},
      // Judged by the status line: the body is never waited for.
      {"403 with its body cut short", Fault::cut_short(403), R"("New API 拒绝请求: 创建令牌被拒绝：HTTP 403")", false,
       Next::RetriesSameName},
      {"503 with its body cut short", Fault::cut_short(503), R"("New API 返回错误: 创建令牌结果未确认：HTTP 503")",
       true, Next::Refuses},
  };
  for (const auto& c : cases) {
    Fixture f;
    setup_hooks().request_limit = std::chrono::milliseconds(800);
    // The faults answer without creating; a created token would change what the next run sees.
    Fault fault = c.fault;
    if (!fault.body && !fault.drop) fault.body = R"({"success":false})";
    f.gateway.inject("POST", "/api/token/", fault);
    const auto first = f.run();
    setup_hooks().request_limit = std::chrono::seconds(30);
    EXPECT_TRUE(first.json.starts_with(c.reply_prefix)) << c.name << ": " << first.json;
    ASSERT_EQ(f.creation_requests().size(), 1U) << c.name;
    const std::string name = f.creation_requests().back().json_body()["name"];
    EXPECT_EQ(f.record(), (Provision{name, c.attempted_after, false})) << c.name;

    const auto second = f.run();
    if (c.next == Next::UsesStored) {
      EXPECT_TRUE(second.ok) << c.name << ": " << second.json;
      EXPECT_EQ(second.value()["source"], "account") << c.name;
      EXPECT_EQ(second.value()["token_name"], name) << c.name;
      EXPECT_EQ(f.creation_requests().size(), 1U) << c.name;
      EXPECT_EQ(f.record(), (Provision{name, true, true})) << c.name;
    } else if (c.next == Next::Refuses) {
      EXPECT_EQ(second.json, kGuard) << c.name;
      EXPECT_EQ(f.creation_requests().size(), 1U) << c.name;
      EXPECT_EQ(f.record(), (Provision{name, true, false})) << c.name;
    } else {
      EXPECT_TRUE(second.ok) << c.name << ": " << second.json;
      EXPECT_EQ(second.value()["source"], "created") << c.name;
      EXPECT_EQ(second.value()["token_name"], name) << c.name;
      EXPECT_EQ(f.creation_requests().size(), 2U) << c.name;
      EXPECT_EQ(f.creation_requests().back().json_body()["name"], name) << c.name;
      EXPECT_EQ(f.record(), (Provision{name, true, true})) << c.name;
    }
  }
}

// An unconfirmed attempt whose token turns up later is confirmed and used, never created again.
TEST(AutoCreationTest, CreatedTokenListedLateIsUsedAsAnAccountToken) {
  Fixture f;
  f.gateway.with_state([](testgw::State& s) { s.new_tokens_hidden_listings = 1; });
  const auto first = f.run();
  EXPECT_EQ(first.json,
            R"("New API 返回错误: 令牌创建请求已完成，但尚未查到新令牌。请重试，程序会恢复查询而不会再次创建")");
  const auto record = f.record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->attempted);
  EXPECT_FALSE(record->confirmed);

  const auto second = f.run();
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.value()["source"], "account");
  EXPECT_EQ(second.value()["token_name"], record->name);
  EXPECT_EQ(f.creation_requests().size(), 1U);
  EXPECT_EQ(f.record(), (Provision{record->name, true, true}));
}

// After the user removed the created token (and so every token), a fresh name is drawn.
TEST(AutoCreationTest, ConfirmedRecordLeadsToAFreshName) {
  Fixture f;
  ASSERT_TRUE(f.run().ok);
  const std::string first = f.record()->name;
  f.gateway.with_state([](testgw::State& s) { s.tokens.clear(); });
  ASSERT_TRUE(f.run().ok);
  EXPECT_EQ(f.creation_requests().size(), 2U);
  EXPECT_NE(f.record()->name, first);
  EXPECT_EQ(f.record()->confirmed, true);
}

TEST(AutoCreationTest, FailuresAfterConfirmationKeepTheRecordConfirmed) {
  const struct {
    const char* name;
    std::vector<std::string> models;
    json token_fields;
    std::string reply;
  } cases[] = {
      {"no text model", {"dall-e-3"}, json::object(), R"("新令牌没有可用的 Codex 文本模型，请检查权限后重试")"},
      {"key without model access", {}, json::object(), R"("新令牌没有可用的 Codex 文本模型，请检查权限后重试")"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.gateway.with_state([&](testgw::State& s) { s.new_token_models = c.models; });
    if (c.models.empty()) {
      // A created key the model list refuses with 403.
      f.gateway.inject("GET", "/v1/models", Fault::with_status(403), testgw::kAlways);
    }
    EXPECT_EQ(f.run().json, c.reply) << c.name;
    ASSERT_TRUE(f.record()) << c.name;
    EXPECT_TRUE(f.record()->confirmed) << c.name;
    // The token exists now: the next run does not create another one.
    EXPECT_FALSE(f.run().ok) << c.name;
    EXPECT_EQ(f.creation_requests().size(), 1U) << c.name;
  }
}

// A run killed anywhere between the reservation and the confirmation never leads to a second
// creation request once the first one reached the gateway.
TEST(AutoCreationTest, KilledRunsNeverCreateTwice) {
  const struct {
    const char* name;
    std::string stop;  // the creation point the child stops at; empty: while the reply is held back
    bool request_reached_gateway;
  } cases[] = {
      {"reservation on disk, request not sent", std::string(run_point::kReserved), false},
      {"request at the gateway, reply not yet back", "", true},
      {"reply read, listing not done", std::string(run_point::kAnswered), true},
      {"token listed, confirmation not written", std::string(run_point::kListed), true},
      {"confirmation written", std::string(run_point::kConfirmed), true},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.stop.empty()) f.gateway.with_state([](testgw::State& s) { s.hold_creation_replies = true; });
    {
      Child child("run", {{"QUILLFEN_CHILD_BASE", f.base()},
                          {"QUILLFEN_CHILD_TOKEN", f.gateway.issue_token(kUser)},
                          {"QUILLFEN_CHILD_STOP", c.stop}});
      if (c.stop.empty()) {
        ASSERT_TRUE(f.gateway.wait_for("/api/token/", 1)) << c.name;
        // The gateway has taken the request; wait (bounded) until it made the token.
        for (int i = 0; i < 1000 && f.gateway.with_state([](testgw::State& s) { return s.tokens.empty(); }); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else {
        ASSERT_TRUE(child.wait_ready()) << c.name;
      }
      child.kill();
      EXPECT_EQ(child.wait(), -1) << c.name;
    }
    f.gateway.with_state([](testgw::State& s) { s.hold_creation_replies = false; });
    f.gateway.state().creation_released.notify_all();
    ASSERT_EQ(f.creation_requests().size(), c.request_reached_gateway ? 1U : 0U) << c.name;
    const auto record = f.record();
    ASSERT_TRUE(record) << c.name;
    EXPECT_TRUE(record->attempted) << c.name;

    for (int run = 0; run < 3; ++run) {
      const auto out = f.run();
      if (c.request_reached_gateway) {
        ASSERT_TRUE(out.ok) << c.name << ": " << out.json;
        // Found in the account first, then configured on this computer.
        EXPECT_EQ(out.value()["source"], run == 0 ? "account" : "local") << c.name;
        EXPECT_EQ(out.value()["token_name"], record->name) << c.name;
      } else {
        EXPECT_EQ(out.json, kGuard) << c.name;
      }
    }
    EXPECT_EQ(f.creation_requests().size(), c.request_reached_gateway ? 1U : 0U) << c.name;
  }
}

}  // namespace
}  // namespace quillfen::setup::autotest
