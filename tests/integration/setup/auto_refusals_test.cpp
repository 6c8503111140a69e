// When the automatic configuration refuses, with which text, and that it then wrote nothing.
#include <gtest/gtest.h>

#include "integration/setup/auto_child.h"
#include "integration/setup/auto_fixture.h"
#include "support/harness.h"

namespace quillfen::setup::autotest {
namespace {

// Replies are compared as JSON, so the expected texts keep their surrounding quotes.
constexpr const char* kNotLoggedIn = R"("未登录或登录已过期")";
constexpr const char* kBadShape = R"("配置错误: New API 地址必须是没有账户信息、查询参数或片段的 HTTP(S) 地址")";

// "Nothing written" also covers the gateway: not one token-creation POST.
void expect_nothing_written(const Fixture& f, const std::string& what) {
  EXPECT_FALSE(std::filesystem::exists(f.config_path())) << what;
  EXPECT_EQ(f.env("NEWAI_API_KEY"), std::nullopt) << what;
  EXPECT_EQ(f.env("NEWAPI_BASE_URL"), std::nullopt) << what;
  EXPECT_EQ(f.creation_requests().size(), 0U) << what;
}

TEST(AutoRefusalsTest, SessionAndBaseTable) {
  // None clears the session; SameBase keeps the sign-in made by configure_base; OtherBase moves
  // the settings' base after the sign-in, so it no longer matches the session.
  enum class Session { None, SameBase, OtherBase };
  const struct {
    const char* name;
    std::string suffix;  // after the gateway's address
    Session session;
    std::string reply;
  } cases[] = {
      {"no session", "", Session::None, kNotLoggedIn},
      {"session from another base", "", Session::OtherBase, kNotLoggedIn},
      {"query, no session: the session check comes first", "/?x=1", Session::None, kNotLoggedIn},
      {"query", "/?x=1", Session::SameBase, kBadShape},
      {"empty query", "?", Session::SameBase, kBadShape},
      {"fragment", "#top", Session::SameBase, kBadShape},
      {"not a URL", "", Session::SameBase, R"("配置错误: New API 地址格式不正确")"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_token({{"name", "t"}}, "sk-TokenKey");
    // The "not a URL" row uses an address with no scheme; every other row appends its suffix to
    // the gateway's address.
    const std::string base = std::string(c.name) == "not a URL" ? "127.0.0.1:1" : f.base() + c.suffix;
    f.configure_base(base);
    if (c.session == Session::None) f.state->session.replace(quillfen::Session{});
    // The session stays bound to the base it was signed in with, so the settings now name a base
    // the session does not belong to.
    if (c.session == Session::OtherBase) f.state->settings.write([&](Settings& s) { s.newapi_base = f.base() + "/x"; });
    const auto out = f.run();
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.json, c.reply) << c.name;
    // Every refusal here comes before the first request. The third row shows the session check
    // running before the check on the address's shape.
    EXPECT_TRUE(f.gateway.requests().empty()) << c.name;
    expect_nothing_written(f, c.name);
  }
}

TEST(AutoRefusalsTest, BaseWithUserName) {
  Fixture f;
  std::string base = f.base();
  base.insert(base.find("//") + 2, "alice@");
  f.configure_base(base);
  EXPECT_EQ(f.run().json, kBadShape);
  f.state->session.replace(quillfen::Session{});
  // With the session cleared, the same bad address gets the not-logged-in reply, as in the table's
  // third row.
  EXPECT_EQ(f.run().json, kNotLoggedIn);
}

TEST(AutoRefusalsTest, ConfigurationLockHeldByAnotherProcess) {
  Fixture f;
  f.add_token({{"name", "t"}}, "sk-TokenKey");
  Child holder("lock");
  // Waiting for readiness makes sure the other process holds the lock before run starts.
  ASSERT_TRUE(holder.wait_ready());
  EXPECT_EQ(f.run().json, R"("配置错误: 另一个 Quillfen 正在配置，请稍后重试")");
  EXPECT_TRUE(f.gateway.requests().empty());
  expect_nothing_written(f, "busy");

  holder.kill();
  holder.wait();
  // Once the holding process is gone the lock is free again and the run succeeds.
  EXPECT_TRUE(f.run().ok);
}

TEST(AutoRefusalsTest, AccountIdTable) {
  // None of these is a positive integer that fits in int64: zero, negative, fractional, a string,
  // null, and 2^63, one past the int64 maximum.
  const json ids[] = {0, -3, 7.5, "7", nullptr, 9223372036854775808ULL};
  for (const json& id : ids) {
    Fixture f;
    f.add_token({{"name", "t"}}, "sk-TokenKey");
    // Only the account's reported id changes after the fixture is built; the record path still
    // uses kAccountId.
    f.gateway.with_state([&](testgw::State& s) { s.accounts.at(kUser).user["id"] = id; });
    const auto out = f.run();
    EXPECT_EQ(out.json, R"("New API 返回错误: 当前账号响应缺少有效的用户 ID")") << id.dump();
    expect_nothing_written(f, id.dump());
  }
}

TEST(AutoRefusalsTest, RejectedAccessTokenIsNotLoggedInWithoutReLogin) {
  Fixture f;
  // Every issued access token is now refused, so the session's token no longer works.
  f.gateway.revoke_tokens();
  EXPECT_EQ(f.run().json, kNotLoggedIn);
  // A refused access token ends the run as not logged in, with no attempt to sign in again.
  EXPECT_TRUE(f.gateway.requests_to("/api/user/login").empty());
}

TEST(AutoRefusalsTest, TokenOfAnotherAccount) {
  const struct {
    const char* name;
    bool local_search;
  } cases[] = {{"account listing", false}, {"local key's token", true}};
  for (const auto& c : cases) {
    Fixture f;
    f.add_token({{"name", "mine"}}, "sk-MineKey");
    // This token belongs to account 8, not to the signed-in account 7.
    f.add_token({{"name", "foreign"}, {"user_id", kAccountId + 1}}, "sk-ForeignKey");
    // A local key pointing at the gateway's /v1 base makes the run look that key up through the
    // key search rather than the listing.
    if (c.local_search) {
      f.set_env("NEWAI_API_KEY", "sk-ForeignKey");
      f.set_env("NEWAPI_BASE_URL", f.v1_base());
    }
    EXPECT_EQ(f.run().json, R"("New API 返回错误: 令牌归属与当前登录账户不一致，已停止自动配置")") << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.config_path())) << c.name;
  }
}

// A provider whose credentials come from a command cannot take an env_key as well: the run stops
// at the inspection, before it asks the gateway anything or writes anything.
TEST(AutoRefusalsTest, ProviderWithACredentialCommandIsLeftAlone) {
  Fixture f;
  f.add_token({{"name", "t"}}, "sk-TokenKey");
  const std::string file =
      "model = \"gpt-5.1-codex\"\nmodel_provider = \"corp\"\n\n[model_providers.corp]\n"
      "name = \"Corp\"\nbase_url = \"" +
      f.v1_base() +
      "\"\nwire_api = \"responses\"\n\n[model_providers.corp.auth]\n"
      "command = \"/usr/local/bin/corp-login\"\nargs = [\"token\", \"--json\"]\n";
  testing::write_file(f.config_path(), file);
  // Without a user Path the reading falls back to this process's own, which Windows always sets.
  const auto path_before = f.env("Path");
  const auto out = f.run();
  EXPECT_EQ(out.json, R"("配置错误: Codex 的 provider“corp”已用 [model_providers.corp.auth] 中的命令获取凭据，)"
                      R"(不能再配合 env_key 使用，已保留原配置。若要改用本程序配置的 New API 密钥，)"
                      R"(请从 config.toml 中删除 [model_providers.corp.auth] 后重试")");
  // The refused configuration has to stay byte for byte as it was.
  EXPECT_EQ(testing::read_file(f.config_path()), file);
  EXPECT_EQ(f.env("NEWAI_API_KEY"), std::nullopt);
  EXPECT_EQ(f.env("NEWAPI_BASE_URL"), std::nullopt);
  EXPECT_EQ(f.env("Path"), path_before);
  EXPECT_FALSE(std::filesystem::exists(f.record_path()));
  EXPECT_TRUE(f.gateway.requests().empty());
}

TEST(AutoRefusalsTest, NoUsableTokenCreatesNone) {
  Fixture f;
  // An expiry time that already lies in the past.
  const std::int64_t past = 1'000'000'000;
  f.add_token({{"name", "disabled"}, {"status", 0}}, "sk-Disabled");
  f.add_token({{"name", "expired"}, {"expired_time", past}}, "sk-Expired");
  f.add_token({{"name", "exhausted"}, {"unlimited_quota", false}, {"remain_quota", 0}}, "sk-Exhausted");
  f.add_token({{"name", "no text model"}}, "sk-NoText", {"text-embedding-3-small", "whisper-1"});
  // An empty list makes the gateway refuse this key's model list.
  f.add_token({{"name", "no model access"}}, "sk-NoAccess", {});
  const auto out = f.run();
  EXPECT_EQ(
      out.json,
      R"("New API 返回错误: 当前账户已有令牌，但没有可用于 Codex 的 Key。请在 New API 检查令牌状态、额度和文本模型权限后重试")");
  expect_nothing_written(f, "no usable token");
  EXPECT_FALSE(std::filesystem::exists(f.record_path()));
  // Keys are read only for the usable tokens.
  EXPECT_EQ(f.gateway.requests_to("/v1/models").size(), 2U);
}

}  // namespace
}  // namespace quillfen::setup::autotest
