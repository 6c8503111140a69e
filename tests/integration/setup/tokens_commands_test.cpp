// list_tokens, reveal_key and allocate_key against the stand-in gateway.
#include "integration/newapi/fixture.h"
#include "support/fake_credentials.h"

namespace quillfen::testing {
namespace {

using testgw::Fault;

class TokenCommandsTest : public GatewayTest {
 protected:
  // Every test starts with one account, alice, whose record has id 3; until a test calls
  // remembered() there is no session.
  TokenCommandsTest() { gw.add_account({"alice", "alice-pw", json{{"id", 3}}, {}}); }
  // Signed in and remembered (in a store of this test's own), so a rejected token can be renewed.
  void remembered() {
    // Emplacing installs a fresh fake store before sign_in, so the remembered password goes to
    // this test's store; a second call destroys the previous guard first, which is what
    // std::optional::emplace does.
    creds.emplace();
    sign_in("alice", "alice-pw", true);
    // Clearing after the sign-in keeps its login POST out of the log, so a later count of one
    // login POST means exactly one renewal.
    gw.clear_log();
  }
  // Counts only POSTs among the requests to `path`, so a GET listing and a POST creation on
  // "/api/token/" are told apart.
  std::size_t posts_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : gw.requests_to(path)) n += r.method == "POST" ? 1 : 0;
    return n;
  }
  std::optional<FakeCredentials> creds;
};

// With no session, each command fails with the same message, and none of them sends a request to
// the gateway.
TEST_F(TokenCommandsTest, NeedASession) {
  for (const auto& [name, args] : {std::pair{"list_tokens", json::object()}, std::pair{"reveal_key", json{{"id", 1}}},
                                   std::pair{"allocate_key", json{{"name", "n"}}}}) {
    EXPECT_EQ(error_of(name, args), "未登录或登录已过期") << name;
  }
  EXPECT_TRUE(gw.requests().empty());
}

TEST_F(TokenCommandsTest, ListTokensPassesTheFirstPageOnInItsShape) {
  remembered();
  // 150 tokens exceed the page of 100, so only the first page comes back; "z_extra" is a member
  // the command has no use for.
  for (int i = 1; i <= 150; ++i) gw.add_token("alice", json{{"name", "t" + std::to_string(i)}, {"z_extra", i}});
  for (const bool as_array : {false, true}) {
    // The gateway answers either with an object holding "items" and "total", or with a bare array,
    // and the command passes either shape on as it came.
    gw.with_state([&](testgw::State& s) { s.tokens_as_array = as_array; });
    const Outcome out = run("list_tokens");
    ASSERT_TRUE(out.ok) << out.json;
    const json data = out.value();
    const json& items = as_array ? data : data["items"];
    ASSERT_TRUE(items.is_array()) << as_array;
    EXPECT_EQ(items.size(), 100U) << as_array;
    if (!as_array) {
      EXPECT_EQ(data["total"], 150);
    }
    // Passed on whole, members the reply does not know included, keys in byte order.
    EXPECT_NE(out.json.find(R"({"expired_time":-1,"id":1,"key":")"), std::string::npos) << out.json.substr(0, 200);
  }
  // There is one listing per shape, two in all, and the first asks for page 1 with page_size 100.
  const auto lists = gw.requests_to("/api/token/");
  ASSERT_EQ(lists.size(), 2U);
  EXPECT_EQ(lists[0].raw_query, "p=1&page_size=100");
}

TEST_F(TokenCommandsTest, RevealKeySendsAnyIdAndRepliesTheKeyAsSent) {
  remembered();
  // The stored key has leading and trailing blanks and no prefix, and the reply must be that JSON
  // string unchanged.
  const auto id = gw.add_token("alice", json::object(), "  rawKeyWithoutPrefix ");
  EXPECT_EQ(run("reveal_key", json{{"id", id}}).json, R"("  rawKeyWithoutPrefix ")");
  // Ids 0 and -1 still go to the gateway, which answers with its not-found error, so the command
  // checks no range.
  for (const std::int64_t odd : {0, -1}) {
    EXPECT_EQ(error_of("reveal_key", json{{"id", odd}}), "New API 返回错误: 令牌不存在") << odd;
    EXPECT_EQ(gw.requests().back().path, "/api/token/" + std::to_string(odd) + "/key");
  }
  // A "key" of number type is reported as a missing key field.
  gw.inject("POST", "/api/token/" + std::to_string(id) + "/key",
            Fault::reply_json({{"success", true}, {"data", {{"key", 5}}}}));
  EXPECT_EQ(error_of("reveal_key", json{{"id", id}}), "New API 返回错误: 取 key 响应缺少 key 字段");
  // A fraction, a string, and 2^63 (one past the int64 maximum) all fail before any request is
  // sent, so the total of 4 is the first reveal, the two odd ids and the injected reply.
  for (const json& bad : {json(1.5), json("1"), json(9223372036854775808ULL)}) {
    EXPECT_FALSE(run("reveal_key", json{{"id", bad}}).ok) << bad.dump();
  }
  EXPECT_EQ(gw.requests().size(), 4U);
}

TEST_F(TokenCommandsTest, AllocateKeyBodyTable) {
  remembered();
  // A null or empty group leaves "group" out of the body, while a blank-only group and a name with
  // blanks are sent exactly as given; body keys come in byte order.
  const struct {
    json args;
    std::string body;
  } cases[] = {
      {json{{"name", " mine "}},
       R"({"expired_time":-1,"model_limits_enabled":false,"name":" mine ","unlimited_quota":true})"},
      {json{{"name", "n"}, {"group", nullptr}},
       R"({"expired_time":-1,"model_limits_enabled":false,"name":"n","unlimited_quota":true})"},
      {json{{"name", "n"}, {"group", ""}},
       R"({"expired_time":-1,"model_limits_enabled":false,"name":"n","unlimited_quota":true})"},
      {json{{"name", "n"}, {"group", "  "}},
       R"({"expired_time":-1,"group":"  ","model_limits_enabled":false,"name":"n","unlimited_quota":true})"},
      {json{{"name", "n"}, {"group", "vip"}},
       R"({"expired_time":-1,"group":"vip","model_limits_enabled":false,"name":"n","unlimited_quota":true})"},
  };
  for (const auto& c : cases) {
    // Clearing per case lets each case expect exactly one creation and one search.
    gw.clear_log();
    const Outcome out = run("allocate_key", c.args);
    ASSERT_TRUE(out.ok) << out.json;
    const auto creations = gw.requests_to("/api/token/");
    ASSERT_EQ(creations.size(), 1U);
    EXPECT_EQ(creations[0].body, c.body);
    const auto search = gw.requests_to("/api/token/search");
    ASSERT_EQ(search.size(), 1U);
    // The search keyword is the name as given, blanks included.
    EXPECT_EQ(search[0].query, (std::vector<std::pair<std::string, std::string>>{{"keyword", c.args["name"]}}));
  }
}

TEST_F(TokenCommandsTest, AllocateKeyReply) {
  // The new token will get id 40, and the trailing "//" on the base URL is dropped before "/v1" is
  // appended in the reply.
  gw.with_state([](testgw::State& s) { s.next_token_id = 40; });
  state->settings.replace({gw.base_url() + "//", "gpt-4o"});
  remembered();
  const Outcome out = run("allocate_key", json{{"name", "mine"}});
  ASSERT_TRUE(out.ok) << out.json;
  // The gateway generates the key, so the expected reply reads it back from the last stored token.
  const std::string key = gw.with_state([](testgw::State& s) { return s.tokens.back().key; });
  EXPECT_EQ(out.json, R"({"id":40,"name":"mine","key":")" + key + R"(","base_url":")" + gw.base_url() +
                          R"(/v1","model":"gpt-4o"})");
}

TEST_F(TokenCommandsTest, AllocateKeyChoosesTheLargestExactlyNamedId) {
  remembered();
  gw.add_token("alice", json{{"id", 12}, {"name", "n"}}, "key-of-12");
  const auto items = [](std::initializer_list<std::pair<json, const char*>> list) {
    json a = json::array();
    for (const auto& [id, name] : list) a.push_back(json{{"id", id}, {"name", name}});
    return a;
  };
  // Only 7, 12 and 9 count: 13.0 and "14" are not integers, "N" and "n " differ from "n", and 2^63
  // does not fit int64, so 12 wins and its key is revealed.
  const json many = items(
      {{7, "n"}, {12, "n"}, {9, "n"}, {13.0, "n"}, {"14", "n"}, {15, "N"}, {16, "n "}, {9223372036854775808ULL, "n"}});
  const struct {
    const char* name;
    json data;
    std::string reply;
  } cases[] = {
      {"page object", json{{"items", many}, {"total", 8}}, R"({"id":12,"name":"n","key":"key-of-12")"},
      {"plain array", many, R"({"id":12,"name":"n","key":"key-of-12")"},
      {"items null", json{{"items", nullptr}, {"total", 0}}, R"("New API 返回错误: 未找到名为 n 的令牌")"},
      {"no match", items({{13.0, "n"}, {15, "N"}}), R"("New API 返回错误: 未找到名为 n 的令牌")"},
  };
  for (const auto& c : cases) {
    gw.inject("GET", "/api/token/search", Fault::reply_json({{"success", true}, {"data", c.data}}));
    const Outcome out = run("allocate_key", json{{"name", "n"}});
    EXPECT_TRUE(out.json.starts_with(c.reply)) << c.name << ": " << out.json;
  }
}

// A 401 counts by its status line, also when its body is cut short: signed in again, repeated once.
TEST_F(TokenCommandsTest, RefusalCutShortStillRenews) {
  // Each case cuts short a 401 on the first request its command sends.
  const FaultedCall cases[] = {
      {"list_tokens", json::object(), "GET", "/api/token/"},
      {"reveal_key", json{{"id", 1}}, "POST", "/api/token/1/key"},
      {"allocate_key", json{{"name", "n"}}, "GET", "/api/token/search"},
  };
  // Token 1 exists, so the repeated reveal_key succeeds.
  gw.add_token("alice", json{{"id", 1}});
  for (const auto& c : cases) {
    // Signing in again per case resets the log, so each case counts its own single renewal.
    remembered();
    gw.inject(c.method, c.path, Fault::cut_short(401));
    const Outcome out = run(c.command, c.args);
    EXPECT_TRUE(out.ok) << c.command << ": " << out.json;
    EXPECT_EQ(posts_to("/api/user/login"), 1U) << c.command;
  }
}

// After a sign-in failure, the creation and the search are both repeated, which gives two
// creations and two searches.
TEST_F(TokenCommandsTest, AuthFailureRepeatsTheWholeAllocation) {
  const struct {
    const char* name;
    std::string token_name;
    bool search_refused;  // the first search answers with an access-token message
    bool reply_is_newer;  // the reply carries the second token's id
  } cases[] = {
      {"search refused", "mine", true, true},
      {"own not-found text mentions 登录", "登录助手", false, false},
  };
  for (const auto& c : cases) {
    remembered();
    gw.with_state([](testgw::State& s) {
      // Clearing the tokens makes front and back the case's first and second creations.
      s.tokens.clear();
      s.new_tokens_hidden_listings = 0;
    });
    if (c.search_refused) {
      gw.inject("GET", "/api/token/search",
                Fault::reply_json({{"success", false}, {"message", "Access token expired"}}));
    } else {
      // Each new token shows up one search late, so the first search finds nothing.
      gw.with_state([](testgw::State& s) { s.new_tokens_hidden_listings = 1; });
    }
    const Outcome out = run("allocate_key", json{{"name", c.token_name}});
    ASSERT_TRUE(out.ok) << c.name << ": " << out.json;
    EXPECT_EQ(posts_to("/api/token/"), 2U) << c.name;
    EXPECT_EQ(gw.requests_to("/api/token/search").size(), 2U) << c.name;
    EXPECT_EQ(posts_to("/api/user/login"), 1U) << c.name;
    const auto ids = gw.with_state([](testgw::State& s) {
      return std::pair{s.tokens.front().record["id"].get<std::int64_t>(),
                       s.tokens.back().record["id"].get<std::int64_t>()};
    });
    // In the refused case both tokens are listed on the second search, and the larger id, the
    // newer token, wins.
    EXPECT_EQ(out.value()["id"], c.reply_is_newer ? ids.second : ids.first) << c.name;
  }
}

}  // namespace
}  // namespace quillfen::testing
