// The stand-in gateway itself: what it records, the faults it injects, and the checks a real
// gateway makes at sign-in. Integration tests lean on all three.
#include <gtest/gtest.h>

#include "gateway/gateway.h"
#include "support/http/http.h"

namespace quillfen::testgw {
namespace {

// Creation is assumed to succeed; cookie_jar decides whether cookies from one reply go out with
// the next request.
std::shared_ptr<http::Client> client(bool cookies = true) {
  http::ClientOptions o;
  o.cookie_jar = cookies;
  return *http::Client::create(o);
}

// Transport failures throw, so tests see only real replies.
http::Response send(const http::Client& c, http::Request r) {
  auto res = c.send(r);
  if (!res) throw std::runtime_error(res.error().text);
  return *res;
}

http::Request get(const Gateway& gw, const std::string& path) {
  http::Request r;
  r.url = gw.base_url() + path;
  return r;
}

http::Request post(const Gateway& gw, const std::string& path, const json& body) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = gw.base_url() + path;
  r.json_body(body);
  return r;
}

// The gateway keeps the raw query as it arrived, form-encoded with '+' for a space and %2B for a
// plus, and also its decoded pairs in order; header lookup ignores case.
TEST(TestGateway, RecordsMethodPathQueryInOrderHeadersAndBody) {
  Gateway gw;
  auto c = client();
  http::Request r = get(gw, "/api/verification");
  r.query = {{"z", "1"}, {"email", "a+b c@example.com"}, {"a", ""}};
  r.header("X-Probe", "yes");
  send(*c, r);
  send(*c, post(gw, "/api/user/register", json{{"username", "u"}}));

  const auto log = gw.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/verification");
  EXPECT_EQ(log[0].raw_query, "z=1&email=a%2Bb+c%40example.com&a=");
  const std::vector<std::pair<std::string, std::string>> query{{"z", "1"}, {"email", "a+b c@example.com"}, {"a", ""}};
  EXPECT_EQ(log[0].query, query);
  EXPECT_EQ(log[0].header("x-probe"), "yes");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].json_body(), (json{{"username", "u"}}));
  // requests_to filters the log by path.
  EXPECT_EQ(gw.requests_to("/api/user/register").size(), 1u);
}

// Faults for one method and path are queued, and each is used for one request in the order
// injected.
TEST(TestGateway, FaultsReplaceOrAmendTheReplyForTheirCount) {
  Gateway gw;
  auto c = client();
  gw.inject("GET", "/api/status", Fault::reply(500, R"({"success":false,"message":"boom"})"));
  // with_status changes only the status and keeps the route's own body.
  gw.inject("GET", "/api/status", Fault::with_status(404));
  gw.inject("GET", "/api/status", Fault::reply(200, "<html></html>", "text/html"));
  // A delay still gives the route's normal reply.
  gw.inject("GET", "/api/status", Fault::delayed(std::chrono::milliseconds(20)));

  auto r1 = send(*c, get(gw, "/api/status"));
  EXPECT_EQ(r1.status, 500);
  EXPECT_EQ(r1.body, R"({"success":false,"message":"boom"})");
  auto r2 = send(*c, get(gw, "/api/status"));
  EXPECT_EQ(r2.status, 404);
  EXPECT_EQ(json::parse(r2.body)["data"]["quota_per_unit"], 500000);  // the route's own body
  auto r3 = send(*c, get(gw, "/api/status"));
  EXPECT_EQ(r3.status, 200);
  EXPECT_EQ(r3.body, "<html></html>");
  for (int i = 0; i < 2; ++i) {  // the delayed one, then the faults are used up
    auto r = send(*c, get(gw, "/api/status"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(json::parse(r.body)["success"].get<bool>());
  }

  // kAlways keeps the fault until clear_faults. A dropped connection is a transport error, so
  // c->send is called directly instead of the throwing helper.
  gw.inject("GET", "/api/status", Fault::dropped(), kAlways);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(c->send(get(gw, "/api/status")));
  gw.clear_faults();
  EXPECT_EQ(send(*c, get(gw, "/api/status")).status, 200);
  // Paths with no route answer 404.
  EXPECT_EQ(send(*c, get(gw, "/no/such/route")).status, 404);
}

TEST(TestGateway, SecondFactorNeedsTheCookieOfThePasswordStep) {
  Gateway gw;
  // Bob has a second-factor code, so the password step returns a flow token instead of a user.
  gw.add_account({"bob", "pw", json{{"email", "bob@example.com"}}, "123456"});
  const json creds{{"username", "bob"}, {"password", "pw"}};

  auto with_jar = client(true);
  const json step1 = json::parse(send(*with_jar, post(gw, "/api/user/login", creds)).body);
  ASSERT_TRUE(step1["data"]["require_2fa"].get<bool>());
  const json code{{"flow_token", step1["data"]["flow_token"]}, {"code", "123456"}};
  const json step2 = json::parse(send(*with_jar, post(gw, "/api/user/login/2fa", code)).body);
  EXPECT_TRUE(step2["success"].get<bool>());
  EXPECT_EQ(step2["data"]["user"]["username"], "bob");

  // Without a jar the cookie from the password step is not sent back, so even the right flow token
  // and code are refused.
  auto without_jar = client(false);
  const json again = json::parse(send(*without_jar, post(gw, "/api/user/login", creds)).body);
  const json refused =
      json::parse(send(*without_jar, post(gw, "/api/user/login/2fa",
                                          json{{"flow_token", again["data"]["flow_token"]}, {"code", "123456"}}))
                      .body);
  EXPECT_FALSE(refused["success"].get<bool>());
}

TEST(TestGateway, UserApiNeedsAValidBearerToken) {
  Gateway gw;
  // The quota given with the account shows up in /api/user/self.
  gw.add_account({"alice", "pw", json{{"quota", 7}}, {}});
  auto c = client();
  const std::string token = gw.issue_token("alice");

  http::Request ok = get(gw, "/api/user/self");
  ok.bearer(token);
  const json me = json::parse(send(*c, ok).body);
  EXPECT_EQ(me["data"]["quota"], 7);

  // No token and an unknown token both give 401, with a message mentioning the access token.
  for (const std::optional<std::string>& bearer : {std::optional<std::string>{}, std::optional<std::string>{"nope"}}) {
    http::Request r = get(gw, "/api/user/self");
    if (bearer) r.bearer(*bearer);
    const auto res = send(*c, r);
    EXPECT_EQ(res.status, 401);
    EXPECT_NE(json::parse(res.body)["message"].get<std::string>().find("access token"), std::string::npos);
  }
  // revoke_tokens makes the token issued earlier fail too.
  gw.revoke_tokens();
  EXPECT_EQ(send(*c, ok).status, 401);
}

// By default the user routes answer under /api/user/ only; setting user_api_prefix through
// with_state moves them to the new prefix and away from the old one.
TEST(TestGateway, UserApiAnswersUnderTheConfiguredPrefixOnly) {
  Gateway gw;
  gw.add_account({"alice", "pw", {}, {}});
  auto c = client();
  const std::string token = gw.issue_token("alice");
  auto status_of = [&](const std::string& path) {
    http::Request r = get(gw, path);
    r.bearer(token);
    return send(*c, r).status;
  };
  EXPECT_EQ(status_of("/api/user/self/topup/info"), 404);
  EXPECT_EQ(status_of("/api/user/topup/info"), 200);
  gw.with_state([](State& s) { s.user_api_prefix = "/api/user/self/"; });
  EXPECT_EQ(status_of("/api/user/self/topup/info"), 200);
  EXPECT_EQ(status_of("/api/user/topup/info"), 404);
}

}  // namespace
}  // namespace quillfen::testgw
