// The e-mail code and registration against the stand-in gateway.
#include "integration/newapi/fixture.h"

namespace quillfen::testing {
namespace {

using testgw::Fault;

// Adds no members of its own. Each test drives commands through the fixture's run, error_of and
// sign_in, and checks what reached gw.
class RegistrationTest : public GatewayTest {};

// Covers the whole flow. It asks for a code, reads the code gw issued for that exact address,
// registers with it, and only then signs in as a separate step.
TEST_F(RegistrationTest, CodeThenAccountThenSignIn) {
  const Outcome sent = run("send_verification", json{{"email", "new+tag@example.com"}});
  ASSERT_TRUE(sent.ok) << sent.json;
  EXPECT_EQ(sent.json, "null");
  // verification_code gives an optional, and the ASSERT stops the test before *code could be read
  // empty.
  const auto code = gw.verification_code("new+tag@example.com");
  ASSERT_TRUE(code);

  const Outcome made =
      run("register",
          json{{"username", "newbie"}, {"password", "pw 1"}, {"email", "new+tag@example.com"}, {"code", *code}});
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(made.json, "null");
  // back() takes the latest request to the register path. The command's "code" argument must
  // arrive renamed as verification_code, with the other three keys unchanged.
  const auto request = gw.requests_to("/api/user/register").back();
  EXPECT_EQ(request.json_body(), (json{{"username", "newbie"},
                                       {"password", "pw 1"},
                                       {"email", "new+tag@example.com"},
                                       {"verification_code", *code}}));
  EXPECT_FALSE(request.header("Authorization"));
  // Registering does not sign in; signing in afterwards works.
  EXPECT_FALSE(state->session.copy().logged_in);
  EXPECT_TRUE(sign_in("newbie", "pw 1")["session"]["logged_in"].get<bool>());
}

// The address travels as a form-encoded GET query. '+' becomes %2B, the space becomes '+', '@'
// becomes %40, and the non-ASCII domain goes as percent-encoded UTF-8 bytes.
TEST_F(RegistrationTest, AddressIsFormEncodedInTheQuery) {
  ASSERT_TRUE(run("send_verification", json{{"email", "a+b c@例子.com"}}).ok);
  const auto request = gw.requests_to("/api/verification").back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.raw_query, "email=a%2Bb+c%40%E4%BE%8B%E5%AD%90.com");
  // Sent as given: an empty address is the gateway's to refuse.
  EXPECT_EQ(error_of("send_verification", json{{"email", ""}}), "New API 返回错误: 无效的邮箱地址");
  // Even the empty address produces a request, with nothing after "email=".
  EXPECT_EQ(gw.requests_to("/api/verification").back().raw_query, "email=");
}

// Only a boolean true success gives ok with a null result, and any data is dropped. Otherwise the
// gateway's message becomes the error text whatever the HTTP status. A missing message, or success
// given as the string "true", falls back to a fixed text.
TEST_F(RegistrationTest, GatewayReplies) {
  const struct {
    Fault fault;
    bool ok;
    std::string reply;
  } cases[] = {
      {Fault::reply_json(json{{"success", true}}), true, "null"},
      {Fault::reply_json(json{{"success", true}, {"data", {{"ignored", 1}}}}), true, "null"},
      {Fault::reply_json(json{{"success", false}, {"message", "用户名已存在"}}, 500), false,
       R"("New API 返回错误: 用户名已存在")"},
      {Fault::reply_json(json{{"success", false}}), false, R"("New API 返回错误: 未知错误")"},
      {Fault::reply_json(json{{"success", "true"}}), false, R"("New API 返回错误: 未知错误")"},
  };
  for (const auto& c : cases) {
    gw.inject("POST", "/api/user/register", c.fault);
    const Outcome out =
        run("register", json{{"username", "u"}, {"password", "p"}, {"email", "e@example.com"}, {"code", "1"}});
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.json, c.reply);
  }
  // An HTML 502 and a dropped connection both end in the network-failure prefix, not in a gateway
  // message.
  for (const Fault& f : {Fault::reply(502, "<html>Bad Gateway</html>", "text/html"), Fault::dropped()}) {
    gw.inject("GET", "/api/verification", f);
    EXPECT_TRUE(error_of("send_verification", json{{"email", "e@example.com"}}).starts_with("网络请求失败: "));
  }
}

TEST_F(RegistrationTest, RegisteringLeavesTheSessionAlone) {
  // alice is signed in first, so the final comparison proves that a code request and a
  // registration leave a live session untouched.
  gw.add_account({"alice", "pw", json::object(), {}});
  sign_in("alice", "pw");
  const Session before = state->session.copy();
  ASSERT_TRUE(run("send_verification", json{{"email", "x@example.com"}}).ok);
  ASSERT_TRUE(run("register", json{{"username", "x"},
                                   {"password", "p"},
                                   {"email", "x@example.com"},
                                   {"code", *gw.verification_code("x@example.com")}})
                  .ok);
  EXPECT_EQ(state->session.copy(), before);
  // Without "code" the arguments are refused before any request, and the text names the missing
  // key.
  EXPECT_EQ(error_of("register", json{{"username", "x"}, {"password", "p"}, {"email", "x@example.com"}}),
            "invalid args `code` for command `register`: command register missing required key code");
}

}  // namespace
}  // namespace quillfen::testing
