// Sign-in through the dispatcher: the password body (plain or encrypted, checked by the gateway),
// what the gateway's replies mean, the second factor, and sign-out.
#include <functional>
#include <future>
#include <thread>

#include "integration/newapi/fixture.h"
#include "support/raw_server.h"
#include "unit/http/loopback.h"

namespace quillfen::testing {
namespace {

using testgw::Account;
using testgw::Fault;

// Adds the account alice, with password secret-pw and profile fields, plus helpers that send a
// login through the dispatcher and read the last login body the gateway received.
class LoginTest : public GatewayTest {
 protected:
  LoginTest() {
    gw.add_account({"alice",
                    "secret-pw",
                    json{{"display_name", "Alice"}, {"email", "alice@example.com"}, {"role", 1}, {"quota", 5}},
                    {}});
  }
  // back() is the latest request to the login path; the caller must have made one.
  json login_body() const { return gw.requests_to("/api/user/login").back().json_body(); }
  Outcome login(const std::string& user, const std::string& password, bool remember = false) {
    return run("login", json{{"username", user}, {"password", password}, {"remember", remember}});
  }
};

// Without encryption on the gateway, login first asks for the encryption key and then posts the
// plain password as JSON. Both requests carry the app's User-Agent and no Authorization, and the
// session keeps the base URL and an access token.
TEST_F(LoginTest, PlainPasswordSignsInAndFillsTheSession) {
  const Outcome out = login("alice", "secret-pw");
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, R"({"need_2fa":false,"flow_token":null,"session":{"logged_in":true,"username":"alice",)"
                      R"("display_name":"Alice","role":1,"email":"alice@example.com"}})");
  EXPECT_EQ(login_body(), (json{{"username", "alice"}, {"password", "secret-pw"}}));

  const auto log = gw.requests();
  // Exactly two requests: no profile call follows the login.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/user/login/encryption-key");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"), "quillfen/0.1");
    EXPECT_FALSE(r.header("Authorization"));
  }
  EXPECT_EQ(run("get_session").json, R"({"logged_in":true,"username":"alice","display_name":"Alice","role":1,)"
                                     R"("email":"alice@example.com"})");
  const Session s = state->session.copy();
  EXPECT_EQ(s.base_url, gw.base_url());
  // Only the token's prefix is fixed; the rest is the gateway's.
  EXPECT_TRUE(s.access_token && s.access_token->starts_with("at-alice-"));
}

// The password is sent only as password_encrypted. encryption_key_id is added whenever the gateway
// named a key id, even an empty one, and is left out only when it named none.
TEST_F(LoginTest, EncryptedPasswordWithTheKeyIdTheGatewayNamed) {
  const struct { std::optional<std::string> kid; } cases[] = {{"k-2026"}, {""}, {std::nullopt}};
  for (const auto& c : cases) {
    gw.enable_encryption(c.kid);
    const Outcome out = login("alice", "secret-pw");
    ASSERT_TRUE(out.ok) << out.json;  // the gateway decrypted it and found the password
    const json body = login_body();
    EXPECT_FALSE(body.contains("password"));
    EXPECT_EQ(body["username"], "alice");
    EXPECT_TRUE(body["password_encrypted"].is_string());
    if (c.kid) {
      EXPECT_EQ(body["encryption_key_id"], *c.kid);
      EXPECT_EQ(body.size(), 3u);
    } else {
      EXPECT_EQ(body.size(), 2u);
    }
  }
  // Random padding: the same password never gives the same ciphertext twice.
  const auto bodies = gw.requests_to("/api/user/login");
  // Only the first two logins are compared; they used the same password.
  EXPECT_NE(bodies[0].json_body()["password_encrypted"], bodies[1].json_body()["password_encrypted"]);
}

// 245 characters are accepted. 246 are refused before any login request is made, and the password
// must not appear in the error.
TEST_F(LoginTest, PasswordLengthLimitOfTheKey) {
  gw.enable_encryption("k");
  for (const std::size_t length : {245u, 246u}) {
    const std::string password(length, 'p');
    gw.add_account({"long", password, json::object(), {}});
    gw.clear_log();
    const Outcome out = login("long", password);
    if (length == 245) {
      EXPECT_TRUE(out.ok) << out.json;
    } else {
      ASSERT_FALSE(out.ok);
      EXPECT_TRUE(out.value().get<std::string>().starts_with("密码加密失败: 加密失败: ")) << out.json;
      EXPECT_EQ(out.json.find(password), std::string::npos);
      EXPECT_EQ(count_to("/api/user/login"), 0u);
    }
  }
}

// Each of these key replies leads to a plain-password login that succeeds: a 404, non-JSON, a
// drop, success false, enabled given as a string, a number or false, or data that is not an
// object. Only boolean true turns encryption on.
TEST_F(LoginTest, EncryptionKeyRepliesThatMeanPlainPassword) {
  const auto keys = testgw::RsaKeyPair::shared_2048();
  const std::vector<Fault> replies = {
      Fault::reply(404, "<html><body>404 page not found</body></html>", "text/html"),
      Fault::reply(200, "not json"),
      Fault::dropped(),
      Fault::reply_json(json{{"success", false}, {"message", "disabled"}}),
      Fault::reply_json(json{{"success", true}, {"data", {{"enabled", "true"}, {"public_key", keys->public_pem}}}}),
      Fault::reply_json(json{{"success", true}, {"data", {{"enabled", 1}, {"public_key", keys->public_pem}}}}),
      Fault::reply_json(json{{"success", true}, {"data", {{"enabled", false}, {"public_key", keys->public_pem}}}}),
      Fault::reply_json(json{{"success", true}, {"data", json::array({true})}}),
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    gw.inject("GET", "/api/user/login/encryption-key", replies[i]);
    const Outcome out = login("alice", "secret-pw");
    EXPECT_TRUE(out.ok) << i << ": " << out.json;
    EXPECT_EQ(login_body(), (json{{"username", "alice"}, {"password", "secret-pw"}})) << i;
  }
}

// With enabled true but the public key null, missing (a kid alone is not enough) or unparseable,
// login fails with the encryption error and nothing is posted.
TEST_F(LoginTest, EncryptionWithoutAUsableKeySendsNothing) {
  const struct {
    json data;
    std::string error;
  } cases[] = {
      {json{{"enabled", true}, {"public_key", nullptr}}, "密码加密失败: 服务端开启加密登录但未返回公钥"},
      {json{{"enabled", true}, {"kid", "k"}}, "密码加密失败: 服务端开启加密登录但未返回公钥"},
      {json{{"enabled", true}, {"public_key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}},
       "密码加密失败: 公钥解析失败: "},
  };
  for (const auto& c : cases) {
    gw.inject("GET", "/api/user/login/encryption-key", Fault::reply_json(json{{"success", true}, {"data", c.data}}));
    const std::string error =
        error_of("login", json{{"username", "alice"}, {"password", "secret-pw"}, {"remember", false}});
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
  // Counted after all three cases: none of them reached the login post.
  EXPECT_EQ(count_to("/api/user/login"), 0u);
  EXPECT_FALSE(state->session.copy().logged_in);
}

// Only a boolean true require_2fa asks for a second factor. The reply then carries flow_token (""
// when it is absent) and no session, even if an access_token is present. Otherwise any string
// access_token, even an empty one, signs in, with user fields null; a null, array or empty data,
// or a non-string token, fails.
TEST_F(LoginTest, WhatTheLoginReplyMeans) {
  const struct {
    json reply;
    std::string result;  // the reply of `login`
    bool ok;
  } cases[] = {
      {json{{"success", true}, {"data", {{"require_2fa", true}}}},
       R"({"need_2fa":true,"flow_token":"","session":null})", true},
      {json{{"success", true}, {"data", {{"require_2fa", true}, {"flow_token", "ft"}, {"access_token", "at"}}}},
       R"({"need_2fa":true,"flow_token":"ft","session":null})", true},
      {json{{"success", true}, {"data", {{"require_2fa", false}, {"access_token", ""}}}},
       R"({"need_2fa":false,"flow_token":null,"session":{"logged_in":true,"username":null,"display_name":null,)"
       R"("role":null,"email":null}})",
       true},
      {json{{"success", true}, {"data", {{"require_2fa", "true"}, {"access_token", "at"}, {"user", nullptr}}}},
       R"({"need_2fa":false,"flow_token":null,"session":{"logged_in":true,"username":null,"display_name":null,)"
       R"("role":null,"email":null}})",
       true},
      {json{{"success", true}, {"data", nullptr}}, R"("New API 返回错误: 登录响应缺少 access_token")", false},
      {json{{"success", true}, {"data", json::array({"at"})}}, R"("New API 返回错误: 登录响应缺少 access_token")",
       false},
      {json{{"success", true}, {"data", json::object()}}, R"("New API 返回错误: 登录响应缺少 access_token")", false},
      {json{{"success", true}, {"data", {{"access_token", 7}}}}, R"("New API 返回错误: 登录响应缺少 access_token")",
       false},
      {json{{"success", false}}, R"("New API 返回错误: 未知错误")", false},
  };
  for (const auto& c : cases) {
    // Each case starts signed out, so logged_in reflects only this reply.
    state->session.replace(Session{});
    gw.inject("POST", "/api/user/login", Fault::reply_json(c.reply));
    const Outcome out = login("alice", "secret-pw");
    EXPECT_EQ(out.ok, c.ok) << c.reply;
    EXPECT_EQ(out.json, c.result) << c.reply;
    // Signed in only after a successful reply that did not ask for a second factor.
    EXPECT_EQ(state->session.copy().logged_in, c.ok && c.result.find("need_2fa\":false") != std::string::npos);
  }
}

TEST_F(LoginTest, FailedSignInKeepsTheSessionThatWasThere) {
  sign_in("alice", "secret-pw");
  const Session before = state->session.copy();
  // The status plays no part: a 401 with an envelope is read like any other reply.
  EXPECT_EQ(error_of("login", json{{"username", "alice"}, {"password", "wrong"}, {"remember", false}}),
            "New API 返回错误: 用户名或密码错误，或用户已被封禁");
  gw.inject("POST", "/api/user/login", Fault::reply(401, R"({"success":false,"message":"nope"})"));
  EXPECT_EQ(error_of("login", json{{"username", "alice"}, {"password", "secret-pw"}, {"remember", false}}),
            "New API 返回错误: nope");
  // A 502 with an HTML body is a network failure, not an envelope to read.
  gw.inject("POST", "/api/user/login", Fault::reply(502, "<html>bad gateway</html>", "text/html"));
  EXPECT_TRUE(error_of("login", json{{"username", "alice"}, {"password", "secret-pw"}, {"remember", false}})
                  .starts_with("网络请求失败: "));
  gw.inject("POST", "/api/user/login", Fault::dropped());
  const std::string dropped =
      error_of("login", json{{"username", "alice"}, {"password", "secret-pw"}, {"remember", false}});
  EXPECT_TRUE(dropped.starts_with("网络请求失败: ")) << dropped;
  // The password must not leak into the error text.
  EXPECT_EQ(dropped.find("secret-pw"), std::string::npos);
  // A second factor asked for is no failure, and changes nothing either.
  gw.inject("POST", "/api/user/login", Fault::reply_json(json{{"success", true}, {"data", {{"require_2fa", true}}}}));
  // bob does not exist, yet the injected reply asks for a second factor, so the call succeeds.
  EXPECT_TRUE(run("login", json{{"username", "bob"}, {"password", "x"}, {"remember", false}}).ok);
  EXPECT_EQ(state->session.copy(), before);
}

// bob has the code 654321. The password step returns a flow token and leaves the session signed
// out; a wrong code fails and the right code signs in.
TEST_F(LoginTest, SecondFactorCarriesTheCookieOfThePasswordStep) {
  gw.add_account({"bob", "bob-pw", json{{"display_name", "Bob"}}, "654321"});
  const Outcome first = login("bob", "bob-pw");
  ASSERT_TRUE(first.ok) << first.json;
  const json step = first.value();
  ASSERT_TRUE(step["need_2fa"].get<bool>());
  EXPECT_FALSE(state->session.copy().logged_in);

  const std::string flow = step["flow_token"];
  EXPECT_EQ(error_of("login_2fa", json{{"flowToken", flow}, {"code", "000000"}}),
            "New API 返回错误: 验证码错误或已过期");
  const Outcome second = run("login_2fa", json{{"flowToken", flow}, {"code", "654321"}});
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.json, R"({"logged_in":true,"username":"bob","display_name":"Bob","role":null,"email":null})");

  const auto two_factor = gw.requests_to("/api/user/login/2fa");
  ASSERT_EQ(two_factor.size(), 2u);
  // The command takes flowToken but sends flow_token in the body.
  EXPECT_EQ(two_factor[1].json_body(), (json{{"code", "654321"}, {"flow_token", flow}}));
  // The session cookie set by the password step goes with the 2FA post.
  EXPECT_TRUE(two_factor[1].header("Cookie").value_or("").starts_with("session=sess-"));
  EXPECT_FALSE(two_factor[1].header("Authorization"));
}

// Success needs a string access_token, even an empty one; require_2fa in this reply is ignored,
// and the user object fills the session fields. A failed envelope's message becomes the error
// whatever the status, and an HTML body is a network failure.
TEST_F(LoginTest, SecondFactorReplies) {
  const struct {
    Fault fault;
    std::string result;
    bool ok;
  } cases[] = {
      {Fault::reply_json(json{{"success", true}, {"data", json::object()}}),
       R"("New API 返回错误: 2FA 响应缺少 access_token")", false},
      {Fault::reply_json(json{{"success", true}, {"data", {{"access_token", nullptr}}}}),
       R"("New API 返回错误: 2FA 响应缺少 access_token")", false},
      {Fault::reply_json(json{{"success", false}, {"message", "验证码错误"}}, 400), R"("New API 返回错误: 验证码错误")",
       false},
      {Fault::reply_json(
           json{{"success", true}, {"data", {{"access_token", ""}, {"require_2fa", true}, {"user", {{"role", 3}}}}}}),
       R"({"logged_in":true,"username":null,"display_name":null,"role":3,"email":null})", true},
  };
  for (const auto& c : cases) {
    gw.inject("POST", "/api/user/login/2fa", c.fault);
    const Outcome out = run("login_2fa", json{{"flowToken", "f"}, {"code", "1"}});
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.json, c.result);
  }
  gw.inject("POST", "/api/user/login/2fa", Fault::reply(200, "<html>", "text/html"));
  EXPECT_TRUE(error_of("login_2fa", json{{"flowToken", "f"}, {"code", "1"}}).starts_with("网络请求失败: "));
}

// logout clears the session locally, with no request. forget is required: leaving it out is
// rejected by argument checking with the text shown.
TEST_F(LoginTest, LogoutEmptiesTheSessionWithoutAskingTheGateway) {
  sign_in("alice", "secret-pw");
  gw.clear_log();
  const Outcome out = run("logout", json{{"forget", false}});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.json, "null");
  EXPECT_EQ(state->session.copy(), Session{});
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_EQ(error_of("logout", json::object()),
            "invalid args `forget` for command `logout`: command logout missing required key forget");
}

TEST_F(LoginTest, SignInsTakeTurns) {
  gw.add_account({"carol", "carol-pw", json::object(), {}});
  // The first sign-in's first request is slow; the second sign-in must wait for all of the first.
  gw.inject("GET", "/api/user/login/encryption-key", Fault::delayed(std::chrono::milliseconds(300)));
  auto first = std::async(std::launch::async, [&] { return login("alice", "secret-pw"); });
  // Waits until the first sign-in's slow key request has arrived, so the second starts while the
  // first is still under way.
  ASSERT_TRUE(gw.wait_for("/api/user/login/encryption-key", 1));
  auto second = std::async(std::launch::async, [&] { return login("carol", "carol-pw"); });
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);

  std::vector<std::string> order;
  for (const auto& r : gw.requests()) {
    const json body = r.json_body();
    // Each request is labelled by its path, plus the username for JSON bodies, so the order shows
    // whose request came when.
    order.push_back(r.path + (body.is_object() ? " " + body.value("username", "") : ""));
  }
  // Both of alice's requests come before carol's: each sign-in runs whole before the next begins,
  // not request by request.
  const std::vector<std::string> expected = {"/api/user/login/encryption-key", "/api/user/login alice",
                                             "/api/user/login/encryption-key", "/api/user/login carol"};
  EXPECT_EQ(order, expected);
  // carol signed in last, so hers is the current session.
  EXPECT_EQ(state->session.copy().username, "carol");
}

// A gateway that accepts the connection and never answers, or one that drips its reply out a byte
// at a time, holds a sign-in, and account_lock with it, only until the shared client's low-speed
// limit or its limit for a whole exchange ends the request; switching to another gateway then
// answers, and signing in there works.
TEST_F(LoginTest, SilentOrDrippingGatewayDoesNotWedgeTheApplication) {
  RawServer silent(std::nullopt);
  http::testkit::Loopback dripping;
  const auto drip = [](const httplib::Request&, httplib::Response& res) {
    // Five bytes a second, for a minute at most.
    res.set_chunked_content_provider("application/json", [count = 0](size_t, httplib::DataSink& sink) mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Returning false ends the stream: after 300 chunks, or once the client has gone.
      return ++count < 300 && sink.is_writable() && sink.write(" ", 1);
    });
  };
  dripping.routes().Get(".*", drip);
  dripping.routes().Post(".*", drip);
  dripping.start();
  const struct {
    const char* name;
    std::string base;
    std::function<bool()> reached;
    const char* lead;
  } cases[] = {
      {"silent", silent.base_url(), [&] { return silent.connections() > 0; }, "服务器在限定时间内没有回复"},
      {"dripping", dripping.url(""), [&] { return !dripping.seen().empty(); }, "接收服务器的回复超时"},
  };
  for (const auto& c : cases) {
    // Starts from the shared client's options and shortens only the two limits, so each case ends
    // within about 1.5 s.
    http::ClientOptions options = shared_client_options();
    options.low_speed_time = std::chrono::seconds(1);            // 60 s in the program
    options.exchange_timeout = std::chrono::milliseconds(1500);  // 60 s in the program
    auto client = http::Client::create(options);
    ASSERT_TRUE(client) << client.error().text;
    // A fresh state for each case, pointing at the server that never answers properly.
    state = std::make_shared<AppState>(std::move(*client), Settings{c.base, "gpt-5.6-luna"});

    auto stuck = std::async(std::launch::async, [&] { return login("alice", "secret-pw"); });
    // Polls for up to 2000 × 5 ms = 10 s until the server has seen the sign-in's request.
    for (int i = 0; i < 2000 && !c.reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(c.reached()) << c.name;
    const Outcome switched =
        run("update_settings", json{{"settings", {{"newapi_base", gw.base_url()}, {"model", "gpt-5.6-luna"}}}});
    ASSERT_TRUE(switched.ok) << c.name << ": " << switched.json;
    const Outcome first = stuck.get();
    EXPECT_FALSE(first.ok) << c.name;
    EXPECT_TRUE(first.json.starts_with("\"网络请求失败: " + std::string(c.lead))) << c.name << ": " << first.json;
    // Signing in to the working gateway afterwards succeeds, so the stuck sign-in left nothing
    // held.
    EXPECT_EQ(login("alice", "secret-pw").value()["session"]["username"], "alice") << c.name;
  }
}

}  // namespace
}  // namespace quillfen::testing
