// Remember-me and the automatic sign-in, with the password in the real credential store.
#include "integration/newapi/fixture.h"
#include "newapi/remembered.h"
#include "platform/credentials.h"
#include "support/fake_credentials.h"
#include "support/text.h"

namespace quillfen::testing {
namespace {

using testgw::Fault;

class RememberTest : public GatewayTest {
 protected:
  void SetUp() override {
    use_keyring();
    name = unique("alice");
    gw.add_account({name, "alice-pw", json{{"display_name", "Alice"}, {"quota", 10}}, {}});
    clean();
  }
  // The keyring may be shared by the whole run, the sanitizer suite included: start from nothing
  // and leave nothing of this test behind.
  void TearDown() override { clean(); }
  void clean() {
    for (const auto& n : {name, " " + name, unique("dora"), unique("bob"), unique("erin")}) {
      if (auto e = credential_entry(kCredentialService, n)) static_cast<void>(delete_password(*e));
    }
  }

  std::filesystem::path last_user() const { return home.data_dir() / kLastUserFile; }
  std::optional<std::string> stored_password(const std::string& user) {
    auto entry = credential_entry(kCredentialService, user);
    auto password = read_password(*entry);
    if (!password) return std::nullopt;
    return std::string(password->view());
  }
  // A state as the next start of the program has it: same files and store, empty session.
  void restart() { state = make_state_with_client(Settings{gw.base_url(), "gpt-5.6-luna"}); }

  std::string name;
};

TEST_F(RememberTest, RememberedSignInComesBackAtTheNextStart) {
  sign_in(name, "alice-pw", true);
  EXPECT_EQ(stored_password(name), "alice-pw");
  EXPECT_EQ(read_file(last_user()), name);
  // The stored format: a generic credential "{user}.quillfen" holding UTF-16LE.
  const auto c = platform::credential_store()->read(*text::utf8_to_utf16(name + ".quillfen"), 1, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->user_name, *text::utf8_to_utf16(name));
  EXPECT_EQ(c->persist, 3u);
  EXPECT_EQ(c->blob.size(), 16u);
  EXPECT_EQ(c->blob.data()[0], 'a');
  EXPECT_EQ(c->blob.data()[1], 0);

  restart();
  gw.clear_log();
  const Outcome out = run("auto_login");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.json,
            R"({"logged_in":true,"username":")" + name + R"(","display_name":"Alice","role":null,"email":null})");
  EXPECT_EQ(gw.requests_to("/api/user/login").at(0).json_body()["password"], "alice-pw");
  EXPECT_EQ(state->session.copy().username, name);
}

TEST_F(RememberTest, NothingRememberedMeansNoRequest) {
  EXPECT_EQ(run("auto_login").json, "null");
  write_file(last_user(), "  \r\n");
  EXPECT_EQ(run("auto_login").json, "null");
  EXPECT_TRUE(gw.requests().empty());
}

TEST_F(RememberTest, StoreThatRefusesStillSignsIn) {
  {
    FakeCredentials refusing;
    refusing.store->refuse_with = platform::kErrorNoSuchLogonSession;
    const json result = sign_in(name, "alice-pw", true);
    EXPECT_TRUE(result["session"]["logged_in"].get<bool>());
    EXPECT_FALSE(std::filesystem::exists(last_user()));
  }
  // Too long to be stored (1281 UTF-16 code units): signed in, nothing written.
  const std::string long_pw(1281, 'p');
  gw.add_account({name, long_pw, json::object(), {}});
  EXPECT_TRUE(sign_in(name, long_pw, true)["session"]["logged_in"].get<bool>());
  EXPECT_FALSE(std::filesystem::exists(last_user()));
  EXPECT_FALSE(stored_password(name));
  // 1280 fit.
  const std::string fits(1280, 'p');
  gw.add_account({name, fits, json::object(), {}});
  sign_in(name, fits, true);
  EXPECT_EQ(stored_password(name), fits);
  EXPECT_EQ(read_file(last_user()), name);
}

TEST_F(RememberTest, OnlyARememberedSignInWrites) {
  sign_in(name, "alice-pw", true);
  const std::string other = unique("dora");
  gw.add_account({other, "dora-pw", json::object(), {}});
  sign_in(other, "dora-pw", false);
  EXPECT_EQ(read_file(last_user()), name);
  EXPECT_FALSE(stored_password(other));
  // An account with a second factor is never remembered.
  const std::string bob = unique("bob");
  gw.add_account({bob, "bob-pw", json::object(), "111111"});
  const json step = sign_in(bob, "bob-pw", true);
  EXPECT_TRUE(step["need_2fa"].get<bool>());
  EXPECT_TRUE(run("login_2fa", json{{"flowToken", step["flow_token"]}, {"code", "111111"}}).ok);
  EXPECT_FALSE(stored_password(bob));
  EXPECT_EQ(read_file(last_user()), name);
}

TEST_F(RememberTest, FileIsTrimmedBeforeTheEntryIsLookedUp) {
  sign_in(name, "alice-pw", true);
  write_file(last_user(), "  " + name + "\r\n");
  restart();
  EXPECT_TRUE(run("auto_login").value()["logged_in"].get<bool>());

  // A name typed with a space is stored with it, but read back trimmed: no entry by that name.
  const std::string spaced = " " + name;
  gw.add_account({spaced, "spaced-pw", json::object(), {}});
  sign_in(spaced, "spaced-pw", true);
  EXPECT_EQ(read_file(last_user()), spaced);
  EXPECT_EQ(stored_password(spaced), "spaced-pw");
  ASSERT_TRUE(delete_password(*credential_entry(kCredentialService, name)));
  restart();
  EXPECT_EQ(run("auto_login").json, "null");
}

TEST_F(RememberTest, MissingOrBrokenEntryMeansNotRemembered) {
  sign_in(name, "alice-pw", true);
  const auto target = *text::utf8_to_utf16(name + ".quillfen");
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"deleted", [&] { ASSERT_TRUE(platform::credential_store()->remove(target, 1, 0)); }},
      {"odd blob",
       [&] {
         platform::Credential c;
         c.target_name = target;
         c.user_name = *text::utf8_to_utf16(name);
         const std::uint8_t odd[] = {'a', 0, 'b'};
         c.blob = platform::SecretBytes(odd, sizeof odd);
         ASSERT_TRUE(platform::credential_store()->write(c, 0));
       }},
  };
  for (const auto& c : cases) {
    c.damage();
    restart();
    gw.clear_log();
    EXPECT_EQ(run("auto_login").json, "null") << c.what;
    EXPECT_TRUE(gw.requests().empty()) << c.what;
  }
}

TEST_F(RememberTest, ReloginRefusesToReplaceTheSignedInUserOrGateway) {
  sign_in(name, "alice-pw", true);
  const std::string other = unique("erin");
  gw.add_account({other, "erin-pw", json::object(), {}});
  sign_in(other, "erin-pw", false);
  gw.revoke_tokens();
  gw.clear_log();
  EXPECT_EQ(error_of("get_balance"), "未登录或登录已过期");
  EXPECT_EQ(state->session.copy().username, other);
  EXPECT_EQ(count_to("/api/user/login"), 0u);
  EXPECT_EQ(count_to("/api/user/self"), 1u);

  // A session obtained from another gateway base.
  sign_in(name, "alice-pw", false);
  gw.revoke_tokens();
  state->session.write([](Session& s) { s.base_url = "http://127.0.0.1:1"; });
  EXPECT_EQ(error_of("get_balance"), "未登录或登录已过期");
  // Trailing slashes make no other gateway.
  state->session.write([&](Session& s) { s.base_url = gw.base_url(); });
  state->settings.replace(Settings{gw.base_url() + "//", "gpt-5.6-luna"});
  const Outcome out = run("get_balance");
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["quota"], 10);
}

TEST_F(RememberTest, ReloginThatTheGatewayRefuses) {
  sign_in(name, "alice-pw", true);
  gw.revoke_tokens();
  // The password was changed on the gateway: its message is the command's error.
  gw.with_state([&](testgw::State& s) { s.accounts[name].password = "changed"; });
  EXPECT_EQ(error_of("get_balance"), "New API 返回错误: 用户名或密码错误，或用户已被封禁");
  // The account now asks for a second factor: no automatic sign-in.
  gw.with_state([&](testgw::State& s) {
    s.accounts[name].password = "alice-pw";
    s.accounts[name].two_factor_code = "222222";
  });
  EXPECT_EQ(error_of("topup_info"), "未登录或登录已过期");
  restart();
  EXPECT_EQ(run("auto_login").json, "null");
  EXPECT_FALSE(state->session.copy().logged_in);
}

TEST_F(RememberTest, LogoutForgetsTheSessionsUser) {
  sign_in(name, "alice-pw", true);
  ASSERT_TRUE(run("logout", json{{"forget", false}}).ok);
  EXPECT_EQ(stored_password(name), "alice-pw");
  EXPECT_TRUE(std::filesystem::exists(last_user()));
  EXPECT_TRUE(run("auto_login").value()["logged_in"].get<bool>());

  ASSERT_TRUE(run("logout", json{{"forget", true}}).ok);
  EXPECT_FALSE(stored_password(name));
  EXPECT_FALSE(std::filesystem::exists(last_user()));
  EXPECT_EQ(state->session.copy(), Session{});
  EXPECT_EQ(run("auto_login").json, "null");
}

TEST_F(RememberTest, ForgetUsesTheNameTheGatewayReported) {
  // The gateway calls the account by another name than the one typed.
  gw.with_state([&](testgw::State& s) { s.accounts[name].user["username"] = name + "-shown"; });
  sign_in(name, "alice-pw", true);
  ASSERT_TRUE(run("logout", json{{"forget", true}}).ok);
  EXPECT_EQ(stored_password(name), "alice-pw");  // stays in the store
  EXPECT_FALSE(std::filesystem::exists(last_user()));

  // Signed out: nothing to delete, the file goes all the same.
  write_file(last_user(), name);
  ASSERT_TRUE(run("logout", json{{"forget", true}}).ok);
  EXPECT_EQ(stored_password(name), "alice-pw");
  EXPECT_FALSE(std::filesystem::exists(last_user()));
}

TEST_F(RememberTest, ForgetWithoutADataFolderFailsAfterSigningOut) {
  sign_in(name, "alice-pw", true);
  write_file(home.root() / "blocker", "a file where the config folder should be");
  home.move(platform::KnownFolder::RoamingAppData, home.root() / "blocker");
  const std::string error = error_of("logout", json{{"forget", true}});
  EXPECT_TRUE(error.starts_with("IO 错误: ")) << error;
  EXPECT_EQ(state->session.copy(), Session{});
  EXPECT_FALSE(stored_password(name));
  EXPECT_TRUE(std::filesystem::exists(last_user()));
}

}  // namespace
}  // namespace quillfen::testing
