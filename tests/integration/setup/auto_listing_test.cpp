// The account's token listing as the automatic configuration reads it, against a gateway that
// answers badly in every way the listing has to notice.
#include <gtest/gtest.h>

#include "integration/setup/auto_fixture.h"
#include "setup/run_hooks.h"
#include "setup/token_listing.h"
#include "support/harness.h"
#include "unit/http/loopback.h"

namespace quillfen::setup::autotest {
namespace {

using testgw::Fault;
using testgw::ListingFault;

// Path of the account's token listing; every listing page is a GET to it.
constexpr const char* kList = "/api/token/";

struct Case {
  const char* name;
  // The listing is read 100 per page, so 150 tokens fill page 1 and half of page 2. Reaching the
  // total after page 2 ends the paged form with 2 requests. The plain-array form carries no total,
  // so it also needs an empty page 3: 3 requests.
  int tokens = 150;
  bool as_array = false;
  int faulted_page = 1;                 // the listing page the fault hits
  std::optional<Fault> fault{};         // through the fault layer
  std::optional<ListingFault> twist{};  // or in the listing's content
  // The reply is a JSON string, so every prefix starts with a quote.
  std::string reply_prefix;             // how the reply starts; empty: success
  std::size_t listing_requests = 0;     // 0: not checked
};

TEST(AutoListingTest, Table) {
  // Wraps a text in the gateway-error prefix as a quoted JSON string, matching how the refusal
  // appears in out.json.
  const auto api = [](const std::string& text) { return "\"New API 返回错误: " + text + "\""; };
  // A successful reply whose data is a bare array. Served for page 2 after page 1 came in the
  // paged form, so the form changes partway through the listing.
  const json array_page = {{"success", true}, {"message", ""}, {"data", json::array()}};
  const Case cases[] = {
      {.name = "two pages to the total", .reply_prefix = "", .listing_requests = 2},
      {.name = "plain arrays end with an empty page", .as_array = true, .reply_prefix = "", .listing_requests = 3},
      {.name = "dropped connection", .faulted_page = 2, .fault = Fault::dropped(), .reply_prefix = "\"网络请求失败: "},
      {.name = "time limit", .fault = Fault::delayed(std::chrono::seconds(3)), .reply_prefix = "\"网络请求失败: "},
      {.name = "server error",
       .faulted_page = 2,
       .fault = Fault::with_status(500),
       .reply_prefix = api("读取账号令牌失败：HTTP 500")},
      {.name = "access token refused", .fault = Fault::with_status(401), .reply_prefix = R"("未登录或登录已过期")"},
      {.name = "access token refused, body cut short",
       .fault = Fault::cut_short(401),
       .reply_prefix = R"("未登录或登录已过期")"},
      {.name = "server error, body cut short",
       .fault = Fault::cut_short(502),
       .reply_prefix = api("读取账号令牌失败：HTTP 502")},
      {.name = "not JSON",
       .fault = Fault::reply(200, "<html></html>", "text/html"),
       .reply_prefix = api("读取账号令牌：服务响应不是有效的 JSON")},
      {.name = "reply without success",
       .twist = ListingFault::NoSuccess,
       .reply_prefix = api("读取账号令牌：服务响应缺少有效的 success")},
      {.name = "wrong page",
       .faulted_page = 2,
       .twist = ListingFault::WrongPage,
       .reply_prefix = api("服务返回的令牌页码与请求不符")},
      {.name = "changed total",
       .faulted_page = 2,
       .twist = ListingFault::ChangedTotal,
       .reply_prefix = api("读取期间令牌总数发生变化，请重试")},
      {.name = "repeated id",
       .faulted_page = 2,
       .twist = ListingFault::RepeatedId,
       .reply_prefix = api("令牌列表包含无效或重复记录，请重试")},
      {.name = "form changes",
       .faulted_page = 2,
       .fault = Fault::reply_json(array_page),
       .reply_prefix = api("令牌列表分页格式发生变化，请重试")},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Shortened so the 3-second delay trips the time limit.
    setup_hooks().request_limit = std::chrono::milliseconds(800);
    for (int i = 0; i < c.tokens; ++i) f.add_token({{"name", "t" + std::to_string(i)}}, "sk-Key" + std::to_string(i));
    f.gateway.with_state([&](testgw::State& s) {
      s.tokens_as_array = c.as_array;
      // Content twists are keyed by page number in the gateway state and hit only that page.
      if (c.twist) s.token_listing_faults[c.faulted_page] = *c.twist;
    });
    if (c.fault) {
      // One empty Fault{} for each earlier page lets those pages through, so the real fault lands
      // on faulted_page.
      for (int p = 1; p < c.faulted_page; ++p) f.gateway.inject("GET", kList, Fault{});
      f.gateway.inject("GET", kList, *c.fault);
    }
    const auto out = f.run();
    // Put back before any expectation, so the short limit does not reach later tests.
    setup_hooks().request_limit = std::chrono::seconds(30);

    const auto listings = f.gateway.requests_to(kList);
    if (c.reply_prefix.empty()) {
      EXPECT_TRUE(out.ok) << c.name << ": " << out.json;
    } else {
      EXPECT_TRUE(out.json.starts_with(c.reply_prefix)) << c.name << ": " << out.json;
      // Every refusal in the table has to happen before config.toml is written.
      EXPECT_FALSE(std::filesystem::exists(f.config_path())) << c.name;
    }
    if (c.listing_requests > 0) {
      std::size_t gets = 0;
      for (const auto& r : listings) gets += r.method == "GET" ? 1 : 0;
      EXPECT_EQ(gets, c.listing_requests) << c.name;
    }
    // The loop stops at the first non-GET. Each listing page must be asked for in order: p=1, p=2,
    // … with page_size=100.
    for (std::size_t i = 0; i < listings.size() && listings[i].method == "GET"; ++i) {
      EXPECT_EQ(listings[i].raw_query, "p=" + std::to_string(i + 1) + "&page_size=100") << c.name;
    }
  }
}

// The local key travels as the search's query value; no failure text may give it away.
TEST(AutoListingTest, KeySearchFailuresKeepTheKeyOut) {
  constexpr std::string_view kKey = "sk-LocalKeyBody0123456789abcdef";
  const struct {
    const char* name;
    bool closed_port;
    std::optional<Fault> fault;
  } cases[] = {
      {"closed port", true, std::nullopt},
      {"dropped connection", false, Fault::dropped()},
      {"time limit", false, Fault::delayed(std::chrono::seconds(3))},
  };
  for (const auto& c : cases) {
    testgw::Gateway gateway;
    gateway.add_account({kUser, "pw", json{{"id", kAccountId}}, {}});
    const std::string token = gateway.issue_token(kUser);
    if (c.fault) gateway.inject("GET", "/api/token/search", *c.fault);
    // A closed local port makes the connection fail outright; the other rows reach the gateway and
    // meet the injected fault.
    const std::string base =
        c.closed_port ? "http://127.0.0.1:" + std::to_string(http::testkit::unused_port()) : gateway.base_url();
    http::ClientOptions options;
    // A client of its own with default options except redirects, rather than the shared client
    // options the fixture uses.
    options.follow_redirects = false;
    const auto client = http::Client::create(options);
    ASSERT_TRUE(client) << client.error().text;
    setup_hooks().request_limit = std::chrono::milliseconds(800);
    // Passing the local key sends the listing through the key search, so the key sits in the
    // request's query.
    const auto listed = list_all_tokens(**client, base, token, std::string(kKey));
    setup_hooks().request_limit = std::chrono::seconds(30);
    ASSERT_FALSE(listed) << c.name;
    const std::string text = error_message(listed.error());
    EXPECT_TRUE(text.starts_with("网络请求失败: ")) << c.name << ": " << text;
    EXPECT_NE(text.find("/api/token/search?"), std::string::npos) << c.name << ": " << text;
    // The failure names the path and the query but shows the token parameter's value only as an
    // ellipsis.
    EXPECT_NE(text.find("token=…"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find(kKey.substr(3)), std::string::npos) << c.name << ": " << text;
    // The session's access token must be kept out as well as the key.
    EXPECT_EQ(text.find(token), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace quillfen::setup::autotest
