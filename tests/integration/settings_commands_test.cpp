/*
 * Tests the settings and session commands end to end: each test builds an AppState with
 * testing::make_state, sends a command through testing::call, then checks the JSON reply, the
 * in-memory settings and session, and what load_settings reads back from disk.
 * testing::PrivateHome gives a test its own data folder, so the files written by update_settings
 * stay inside that test. The cases cover when a base change keeps the sign-in and that a failed
 * write changes nothing and leaves no stray file. They also cover which session fields get_session
 * shows and how current_access_token behaves.
 */
#include <gtest/gtest.h>

#include "core/state.h"
#include "support/harness.h"

namespace quillfen {
namespace {

using testing::call;

// A state signed in against `base`.
std::shared_ptr<AppState> signed_in(const std::string& base) {
  // The Settings are {newapi_base, model}.
  auto state = testing::make_state({base, "gpt-4o"});
  // The session is established against base, which update_settings later compares with the new
  // base to decide whether the sign-in survives.
  state->session.write([&](Session& s) { establish_session(s, "tok", json::parse(R"({"username":"alice"})"), base); });
  return state;
}

TEST(SettingsCommandsTest, GetSettingsRepliesWithTheCurrentValues) {
  auto state = testing::make_state({"http://gw", "m"});
  EXPECT_EQ(call(state, "get_settings")->json, R"({"newapi_base":"http://gw","model":"m"})");
}

TEST(SettingsCommandsTest, UpdateTable) {
  const struct {
    const char* name;
    std::string next_base;
    bool keeps_session;
  } cases[] = {
      {"unchanged", "http://gw.example:3000", true},
      {"only trailing slashes differ", "http://gw.example:3000///", true},
      {"letter case differs", "http://GW.example:3000", false},
      {"another host", "http://other:3000", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // A fresh home for each case makes the load_settings check below read only this case's file.
    testing::PrivateHome home;
    auto state = signed_in("http://gw.example:3000/");
    const auto out = call(state, "update_settings", {{"settings", {{"newapi_base", c.next_base}, {"model", "m2"}}}});
    ASSERT_TRUE(out->ok) << c.name << ": " << out->json;
    EXPECT_EQ(out->value()["newapi_base"], c.next_base) << c.name;
    EXPECT_EQ(state->settings.copy(), (Settings{c.next_base, "m2"})) << c.name;
    EXPECT_EQ(state->session.copy().logged_in, c.keeps_session) << c.name;
    EXPECT_EQ(current_access_token(*state).has_value(), c.keeps_session) << c.name;
    // This reads the file back, showing the update was written to disk and not only held in
    // memory.
    EXPECT_EQ(load_settings(), (Settings{c.next_base, "m2"})) << c.name;
  }
}

TEST(SettingsCommandsTest, UpdateLeavesRememberedCredentialsAndDropsUnknownMembers) {
  testing::PrivateHome home;
  testing::write_file(home.data_dir() / "last_user.txt", "alice");
  // Rewriting the file drops "extra" and writes two-space indented JSON, as the comparison below
  // expects.
  testing::write_file(home.data_dir() / "settings.json", R"({"newapi_base":"http://a","model":"m","extra":1})");
  auto state = testing::make_state(load_settings());
  ASSERT_TRUE(call(state, "update_settings", {{"settings", {"http://b", "m"}}})->ok);
  EXPECT_EQ(testing::read_file(home.data_dir() / "last_user.txt"), "alice");
  EXPECT_EQ(testing::read_file(home.data_dir() / "settings.json"),
            "{\n  \"newapi_base\": \"http://b\",\n  \"model\": \"m\"\n}");
}

TEST(SettingsCommandsTest, FailedWriteChangesNothing) {
  testing::PrivateHome home;
  auto state = signed_in("http://a");
  // A plain file where the application folder must be makes the settings write fail.
  testing::write_file(home.roaming() / "quillfen", "a file where the folder should be");
  const auto out = call(state, "update_settings", {{"settings", {"http://b", "m"}}});
  EXPECT_FALSE(out->ok);
  EXPECT_TRUE(out->value().get<std::string>().starts_with("IO 错误: ")) << out->json;
  // The base differs, yet the old settings and the sign-in both remain, so nothing in memory
  // changes until the write has succeeded.
  EXPECT_EQ(state->settings.copy().newapi_base, "http://a");
  EXPECT_TRUE(state->session.copy().logged_in);
}

TEST(SettingsCommandsTest, AFailedReplaceLeavesNoPartialFileBehind) {
  testing::PrivateHome home;
  std::filesystem::create_directories(home.data_dir() / "settings.json");  // cannot be replaced by a file
  auto state = testing::make_state({"http://a", "m"});
  const auto out = call(state, "update_settings", {{"settings", {"http://b", "m"}}});
  EXPECT_FALSE(out->ok);
  EXPECT_TRUE(out->value().get<std::string>().starts_with("IO 错误: ")) << out->json;
  EXPECT_EQ(state->settings.copy().newapi_base, "http://a");
  // Only the settings.json directory is left: no temporary file survives the failed replace.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 1);
}

TEST(SessionCommandsTest, GetSessionShowsOnlyTheFiveFields) {
  auto state = testing::make_state();
  // A signed-out state still lists all five keys, with null values.
  EXPECT_EQ(call(state, "get_session")->json,
            R"({"logged_in":false,"username":null,"display_name":null,"role":null,"email":null})");
  state = signed_in("http://gw");
  // Only username comes from the user object given at sign-in; the token is never part of the
  // reply.
  EXPECT_EQ(call(state, "get_session")->json,
            R"({"logged_in":true,"username":"alice","display_name":null,"role":null,"email":null})");
}

TEST(SessionCommandsTest, CurrentAccessToken) {
  auto state = testing::make_state();
  EXPECT_EQ(current_access_token(*state).error().kind, AppError::Kind::NotLoggedIn);
  // An empty token and a null user still count as signed in, and the empty token is returned as a
  // value.
  state->session.write([](Session& s) { establish_session(s, "", json(nullptr), "http://gw"); });
  EXPECT_EQ(current_access_token(*state).value(), "");
}

}  // namespace
}  // namespace quillfen
