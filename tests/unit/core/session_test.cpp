/*
 * Checks establish_session and session_view. establish_session fills a Session from a token, the
 * user JSON of a sign-in and the gateway's base URL. session_view renders a Session as the JSON
 * object the page reads, with null for every absent field.
 */
#include <gtest/gtest.h>

#include "core/session.h"

namespace quillfen {
namespace {

// Role comes only from a JSON integer within int64: 18446744073709551615 exceeds INT64_MAX and is
// dropped, and 3.0, a string, true or null give no role.
TEST(SessionTest, RoleOnlyFromAnIntegerThatFitsSigned64Bits) {
  const struct {
    std::string role;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"3", 3},
      {"-1", -1},
      {"3.0", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    Session s;
    establish_session(s, "tok", json::parse(R"({"username":"u","role":)" + c.role + "}"), "http://gw");
    EXPECT_EQ(s.role, c.expected) << c.role;
  }
}

// Members that are not strings become null instead of failing. A user that is not an object still
// yields a signed-in session. Members outside the view, such as quota, are left out.
TEST(SessionTest, FieldsFromTheUserObject) {
  const struct {
    const char* name;
    std::string user;
    std::string view;
  } cases[] = {
      {"full", R"({"username":"alice","display_name":"Alice","role":10,"email":"a@x","quota":5})",
       R"({"logged_in":true,"username":"alice","display_name":"Alice","role":10,"email":"a@x"})"},
      {"empty username stays a text", R"({"username":""})",
       R"({"logged_in":true,"username":"","display_name":null,"role":null,"email":null})"},
      {"non-text members", R"({"username":5,"display_name":null,"email":["a"]})",
       R"({"logged_in":true,"username":null,"display_name":null,"role":null,"email":null})"},
      {"user null", "null", R"({"logged_in":true,"username":null,"display_name":null,"role":null,"email":null})"},
      {"user a list", "[1]", R"({"logged_in":true,"username":null,"display_name":null,"role":null,"email":null})"},
  };
  for (const auto& c : cases) {
    Session s;
    establish_session(s, "tok", json::parse(c.user), "http://gw");
    EXPECT_EQ(jsonx::dump(session_view(s)), c.view) << c.name;
  }
}

// Every call replaces all fields, so the second leaves no email or role from the first. Trailing
// slashes go, and a base of only slashes becomes empty.
TEST(SessionTest, BaseLosesItsTrailingSlashesAndNothingOldSurvives) {
  Session s;
  establish_session(s, "first", json::parse(R"({"username":"a","email":"a@x","role":1})"), "http://gw///");
  EXPECT_EQ(s.base_url, "http://gw");
  establish_session(s, "", json::parse(R"({"username":"b"})"), "///");
  EXPECT_EQ(s.base_url, "");
  EXPECT_EQ(s.access_token, "");
  EXPECT_EQ(s.username, "b");
  EXPECT_EQ(s.email, std::nullopt);
  EXPECT_EQ(s.role, std::nullopt);
  EXPECT_TRUE(s.logged_in);
}

TEST(SessionTest, EmptySessionView) {
  // A default Session shows as signed out with every field null.
  EXPECT_EQ(jsonx::dump(session_view(Session{})),
            R"({"logged_in":false,"username":null,"display_name":null,"role":null,"email":null})");
}

}  // namespace
}  // namespace quillfen
