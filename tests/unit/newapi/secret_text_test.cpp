/*
 * Checks json_object_text, which turns name-value pairs into compact JSON held in a SecretText,
 * against exact strings and a parse round trip.
 */
#include <gtest/gtest.h>

#include "newapi/secret_text.h"
#include "support/json.h"

namespace quillfen {
namespace {

TEST(JsonObjectText, CompactKeysInByteOrderAndEveryTextEscaped) {
  const struct {
    std::string value;
    std::string literal;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {std::string("tab\tnl\ncr\rnul\0end", 17), R"("tab\u0009nl\u000acr\u000dnul\u0000end")"},
      {"\x7f/密码😀", "\"\x7f/密码😀\""},
  };
  for (const auto& c : cases) {
    const SecretText text = json_object_text({{"username", "u"}, {"password", c.value}});
    EXPECT_EQ(text.view(), R"({"password":)" + c.literal + R"(,"username":"u"})");
    EXPECT_EQ(json::parse(text.view()), (json{{"password", c.value}, {"username", "u"}}));
  }
  EXPECT_EQ(json_object_text({{"verification_code", "1"}, {"email", "e"}, {"username", "u"}, {"password", "p"}}).view(),
            R"({"email":"e","password":"p","username":"u","verification_code":"1"})");
}

}  // namespace
}  // namespace quillfen
