/*
 * Checks how Settings are loaded from and saved to settings.json in the data folder. load_settings
 * falls back to default_settings whenever the file is missing or does not hold exactly the two
 * strings. save_settings writes fixed pretty-printed bytes, and settings_from_json reports why a
 * JSON value is not Settings.
 */
#include <gtest/gtest.h>

#include "core/folders.h"
#include "core/settings.h"
#include "support/harness.h"

namespace quillfen {
namespace {

TEST(SettingsTest, DefaultsAreTheBuildGatewayAndTheLunaModel) {
  const Settings d = default_settings();
  // The gateway comes from the build; only its scheme and port are checked.
  EXPECT_TRUE(d.newapi_base.starts_with("https://"));
  EXPECT_TRUE(d.newapi_base.ends_with(":88"));
  EXPECT_EQ(d.model, "gpt-5.6-luna");
}

// Accepted: an object with both strings, with any white space or extra members, or an array of
// exactly two strings. Rejected: a byte-order mark, a duplicate member even when the last is
// valid, a wrong type, trailing text, or any other length.
TEST(SettingsTest, LoadingTable) {
  const Settings stored{"http://gw:3000", "gpt-4o"};
  const struct {
    const char* name;
    std::string text;
    bool stored;
  } cases[] = {
      {"object", R"({"newapi_base":"http://gw:3000","model":"gpt-4o"})", true},
      {"pretty with white space", "\r\n\t {\n  \"newapi_base\": \"http://gw:3000\",\n  \"model\": \"gpt-4o\"\n}\n",
       true},
      {"array", R"(["http://gw:3000","gpt-4o"])", true},
      {"extra members", R"({"x":1,"newapi_base":"http://gw:3000","model":"gpt-4o","y":[]})", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"newapi_base\":\"http://gw:3000\",\"model\":\"gpt-4o\"}", false},
      {"empty", "", false},
      {"only newapi_base", R"({"newapi_base":"http://gw:3000"})", false},
      {"duplicate member", R"({"newapi_base":"a","newapi_base":"http://gw:3000","model":"gpt-4o"})", false},
      {"number member", R"({"newapi_base":"http://gw:3000","model":4})", false},
      {"trailing text", R"({"newapi_base":"http://gw:3000","model":"gpt-4o"} x)", false},
      {"array of three", R"(["http://gw:3000","gpt-4o","z"])", false},
      {"not JSON", "newapi_base=http://gw", false},
  };
  for (const auto& c : cases) {
    // A fresh home per case, so no case sees another's file.
    testing::PrivateHome home;
    testing::write_file(home.data_dir() / "settings.json", c.text);
    EXPECT_EQ(load_settings(), c.stored ? stored : default_settings()) << c.name;
    // Loading never rewrites or removes a file, even one it refused.
    EXPECT_EQ(testing::read_file(home.data_dir() / "settings.json"), c.text) << "left as it was: " << c.name;
  }
}

TEST(SettingsTest, MissingFileOrDataFolderGivesDefaults) {
  {
    testing::PrivateHome home;
    EXPECT_EQ(load_settings(), default_settings());
  }
  testing::PrivateHome home;
  // A file where the data folder belongs gives defaults, not an error.
  testing::write_file(home.roaming() / "quillfen", "in the way");
  EXPECT_EQ(load_settings(), default_settings());
}

TEST(SettingsTest, WrittenBytesAreExact) {
  testing::PrivateHome home;
  const Settings s{"https://例子.example:88/a\"b\\c", "模型\t1"};
  std::filesystem::create_directories(home.data_dir());
  ASSERT_TRUE(save_settings(home.data_dir(), s));
  // Two-space indent, no final newline, quote, backslash and tab escaped, other characters kept as
  // raw UTF-8.
  EXPECT_EQ(testing::read_file(home.data_dir() / "settings.json"),
            "{\n  \"newapi_base\": \"https://例子.example:88/a\\\"b\\\\c\",\n  \"model\": \"模型\\t1\"\n}");
  EXPECT_EQ(load_settings(), s);
  // Nothing but settings.json is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 1);
}

TEST(SettingsTest, ArgumentReadingExplainsWhatIsWrong) {
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"newapi_base":"a"})", "missing field `model`"},
      {R"(["a"])", "invalid length 1, expected struct Settings with 2 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Settings"},
      {R"({"newapi_base":"a","model":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // The error texts name the missing field, the wrong length or the wrong type, in the wording
    // shown.
    const auto r = settings_from_json(json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace quillfen
