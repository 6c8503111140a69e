#include "shell/opener.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

TEST(OpenerTest, OnlyTheFourPatternsAreOpened) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:a@b", true},
      {"tel:1", true},
      {"http://x", true},
      {"https://x", true},
      {"https://pay.example/submit?order=1&sign=a%2Fb#top", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"HTTPS://x", false},  // the patterns are matched as written, letter case included
      {" https://x", false},
      {"https:/x", false},
      {"httpsx://x", false},
      {"ftp://x", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

TEST(OpenerTest, ARefusedAddressIsAnsweredWithoutStartingAnything) {
  auto result = open_url("javascript:alert(1)");
  ASSERT_FALSE(result);
  // The error equals refused_url_text for the same address and lists an accepted form.
  EXPECT_EQ(result.error(), refused_url_text("javascript:alert(1)"));
  EXPECT_NE(result.error().find("https://"), std::string::npos);  // says what would be accepted
}

TEST(OpenerTest, StarMatchesAnyRunOfCharacters) {
  // The star matches any run, empty included, but the pattern must cover the whole text, so "a*b"
  // fails on "a-b-x".
  EXPECT_TRUE(glob_match("a*b*c", "a-b-x-c"));
  EXPECT_TRUE(glob_match("a*", "a"));
  EXPECT_FALSE(glob_match("a*b", "a-b-x"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace quillfen::shell
