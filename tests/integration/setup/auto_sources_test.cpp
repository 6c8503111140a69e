// Which key the automatic configuration settles on, and what it writes for it.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "integration/setup/auto_fixture.h"
#include "support/harness.h"

namespace quillfen::setup::autotest {
namespace {

// A local key, with prefix, that tests place in NEWAI_API_KEY.
constexpr const char* kLocal = "sk-LocalKey0123456789";

// A reply of ensure_codex_setup, parsed; fails the test when it is an error.
json ok_reply(const testing::Outcome& out) {
  EXPECT_TRUE(out.ok) << out.json;
  // On an error it returns an empty object, so the caller's later checks fail instead of reading
  // an error text as a reply.
  return out.ok ? out.value() : json::object();
}

TEST(AutoSourcesTest, LocalKeyFoundByTheKeySearch) {
  Fixture f;
  f.add_token({{"name", "other"}}, "sk-OtherKey");
  // The listed models include the fixture's model, which is why the reply's model is gpt-5.6-luna.
  const auto id = f.add_token({{"name", "mine"}}, kLocal, {"gpt-4.1", "gpt-5.6-luna"});
  f.set_env("NEWAI_API_KEY", kLocal);
  // The local base names the gateway's own /v1 address, so the run looks the local key up through
  // the key search.
  f.set_env("NEWAPI_BASE_URL", f.v1_base());

  const json reply = ok_reply(f.run());
  EXPECT_EQ(reply.dump(), json({{"source", "local"},
                                {"token_name", "mine"},
                                {"model", "gpt-5.6-luna"},
                                {"base_url", f.v1_base()},
                                {"config_changed", true}})
                              .dump());
  // The reply's keys come in their fixed order.
  EXPECT_EQ(f.run().json, R"({"source":"local","token_name":"mine","model":"gpt-5.6-luna","base_url":")" + f.v1_base() +
                              R"(","config_changed":false})");

  const auto searches = f.gateway.requests_to("/api/token/search");
  ASSERT_FALSE(searches.empty());
  // The search asks for the first page of 100 and carries the full key, prefix included, as the
  // token value.
  const std::vector<std::pair<std::string, std::string>> query{{"p", "1"}, {"page_size", "100"}, {"token", kLocal}};
  EXPECT_EQ(searches.front().query, query);
  // The listed key is masked, so the full key of the found token was read.
  EXPECT_FALSE(f.gateway.requests_to("/api/token/" + std::to_string(id) + "/key").empty());
  EXPECT_EQ(f.env("NEWAI_API_KEY"), kLocal);
  // The run also adds the program's bin folder under the local data folder to the user Path.
  EXPECT_NE(f.env("Path").value_or("").find((f.home.local() / "Quillfen" / "bin").string()), std::string::npos);
  const std::string config = testing::read_file(f.config_path());
  EXPECT_NE(config.find("model = \"gpt-5.6-luna\""), std::string::npos) << config;
  EXPECT_NE(config.find("base_url = \"" + f.v1_base() + "\""), std::string::npos) << config;
}

// The run's own client: the session's bearer on the account requests, the key on the model list,
// and no User-Agent of its own.
TEST(AutoSourcesTest, RequestsCarryTheirBearerAndNoUserAgent) {
  Fixture f;
  f.add_token({{"name", "only"}}, "sk-OnlyKey");
  ASSERT_TRUE(f.run().ok);
  // Read after the run; the session's access token must be set by then for the dereference to
  // work.
  const std::string access = "Bearer " + *f.state->session.copy().access_token;
  const auto log = f.gateway.requests();
  ASSERT_FALSE(log.empty());
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"), std::nullopt) << r.path;
    EXPECT_EQ(r.header("Authorization"), r.path == "/v1/models" ? "Bearer sk-OnlyKey" : access) << r.path;
  }
}

TEST(AutoSourcesTest, LocalKeyWithoutPrefixIsRewrittenWithIt) {
  Fixture f;
  f.add_token({{"name", "mine"}}, kLocal);
  f.set_env("NEWAI_API_KEY", kLocal);
  f.set_env("NEWAPI_BASE_URL", f.v1_base());
  ASSERT_TRUE(f.run().ok);

  // The bare body without "sk-" still counts as the same local key. The run writes the prefixed
  // form back, so config_changed is true.
  f.set_env("NEWAI_API_KEY", std::string(kLocal).substr(3));
  const json reply = ok_reply(f.run());
  EXPECT_EQ(reply["source"], "local");
  EXPECT_EQ(reply["config_changed"], true);
  EXPECT_EQ(f.env("NEWAI_API_KEY"), kLocal);
}

TEST(AutoSourcesTest, AccountTokenTable) {
  const struct {
    const char* name;
    std::optional<std::string> record_name;
    std::string want;
  } cases[] = {
      {"first usable token with a text model by id", std::nullopt, "third"},
      {"the record's token first", "quillfen-rec", "quillfen-rec"},
      {"a record naming no listed token changes nothing", "quillfen-gone", "third"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Ids are given out of order: 9, 1, 2, 4, 3. Picking by id skips 1 (disabled) and 2 (image
    // models only) and lands on 3, "third", ahead of 4 and 9.
    f.add_token({{"id", 9}, {"name", "quillfen-rec"}}, "sk-RecordKey");
    f.add_token({{"id", 1}, {"name", "disabled"}, {"status", 2}}, "sk-Disabled");
    f.add_token({{"id", 2}, {"name", "images only"}}, "sk-ImagesOnly", {"gpt-image-1", "dall-e-3"});
    f.add_token({{"id", 4}, {"name", "fourth"}}, "sk-Fourth");
    f.add_token({{"id", 3}, {"name", "third"}}, "sk-Third");
    if (c.record_name) f.write_record({*c.record_name, true, false});

    const json reply = ok_reply(f.run());
    EXPECT_EQ(reply["source"], "account") << c.name;
    EXPECT_EQ(reply["token_name"], c.want) << c.name;
    // The default key models are only gpt-4o, and the fixture's gpt-5.6-luna is not among them, so
    // gpt-4o is the choice.
    EXPECT_EQ(reply["model"], "gpt-4o") << c.name;
    EXPECT_TRUE(f.gateway.requests_to("/api/token/search").empty()) << c.name;
    EXPECT_EQ(f.creation_requests().size(), 0U) << c.name;
    if (c.record_name) {
      // A listed record token confirms the record.
      const bool listed = *c.record_name == "quillfen-rec";
      EXPECT_EQ(f.record(), (Provision{*c.record_name, true, listed})) << c.name;
    }
  }
}

TEST(AutoSourcesTest, AccountWithoutTokensGetsOneCreated) {
  Fixture f("gpt-4o");
  // A base ending in "//" still yields the plain v1_base in the reply, so trailing slashes are
  // trimmed before "/v1" is added.
  f.configure_base(f.base() + "//");
  const json reply = ok_reply(f.run());
  EXPECT_EQ(reply["source"], "created");
  const std::string name = reply["token_name"];
  // Created names are "quillfen-" followed by 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(name, std::regex("quillfen-[0-9a-f]{32}"))) << name;
  EXPECT_EQ(reply["base_url"], f.v1_base());

  ASSERT_EQ(f.creation_requests().size(), 1U);
  const auto creation = f.creation_requests().back();
  EXPECT_EQ(creation.body,
            R"({"expired_time":-1,"model_limits_enabled":false,"name":")" + name + R"(","unlimited_quota":true})");
  // Both of the record's flags are true for a created token.
  EXPECT_EQ(f.record(), (Provision{name, true, true}));
  const std::string key = *f.env("NEWAI_API_KEY");
  EXPECT_TRUE(key.starts_with("sk-")) << key;
  EXPECT_EQ(f.env("NEWAPI_BASE_URL"), f.v1_base());

  // The next run finds the created key configured and creates nothing.
  const json again = ok_reply(f.run());
  // The second run reaches the created token through its key, now set in the environment, so the
  // source is "local".
  EXPECT_EQ(again["source"], "local");
  EXPECT_EQ(again["token_name"], name);
  EXPECT_EQ(again["config_changed"], false);
  EXPECT_EQ(f.creation_requests().size(), 1U);
}

TEST(AutoSourcesTest, ConcurrentRunsTakeTurns) {
  Fixture f;
  f.add_token({{"name", "only"}}, "sk-OnlyKey");
  // Both runs share one fixture and start at once; they have to take turns over the same files and
  // environment.
  auto first = std::async(std::launch::async, [&] { return f.run(); });
  auto second = std::async(std::launch::async, [&] { return f.run(); });
  const json a = ok_reply(first.get());
  const json b = ok_reply(second.get());
  EXPECT_EQ(a["token_name"], "only");
  EXPECT_EQ(b["token_name"], "only");
  // Whichever ran second found everything written.
  EXPECT_NE(a["config_changed"], b["config_changed"]);
}

// Codex pointing elsewhere: the account search keeps reading keys until it meets the local key's
// token, or settles on the first usable one.
TEST(AutoSourcesTest, LocalKeyWhileCodexPointsElsewhere) {
  const struct {
    const char* name;
    bool local_in_account;
    std::string source, token;
  } cases[] = {
      {"local key's token met later", true, "local", "holder"},
      {"no token holds the local key", false, "account", "first"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_token({{"id", 1}, {"name", "first"}}, "sk-FirstKey");
    f.add_token({{"id", 2}, {"name", "second"}}, "sk-SecondKey");
    if (c.local_in_account) f.add_token({{"id", 3}, {"name", "holder"}}, kLocal);
    f.set_env("NEWAI_API_KEY", kLocal);
    // The local base names another host, so the key search is not used and the run looks for the
    // local key among the account's tokens instead.
    f.set_env("NEWAPI_BASE_URL", "https://elsewhere.example/v1");

    const json reply = ok_reply(f.run());
    EXPECT_EQ(reply["source"], c.source) << c.name;
    EXPECT_EQ(reply["token_name"], c.token) << c.name;
    EXPECT_TRUE(f.gateway.requests_to("/api/token/search").empty()) << c.name;
    // With the holder, keys are read for "first", "second" and "holder". Without it, every token's
    // key is still read, two in all, before the run settles on "first".
    EXPECT_EQ(f.gateway.requests_to("/v1/models").size(), c.local_in_account ? 3U : 2U) << c.name;
    // The environment's base is rewritten to the gateway's /v1 address.
    EXPECT_EQ(f.env("NEWAPI_BASE_URL"), f.v1_base()) << c.name;
  }
}

}  // namespace
}  // namespace quillfen::setup::autotest
