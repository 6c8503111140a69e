#include <gtest/gtest.h>

#include "install/applied_skills.h"
#include "install/skills.h"
#include "platform/clock.h"

namespace quillfen::install {
namespace {

TEST(AppliedSkillsFile, ExactBytes) {
  const AppliedSkill a{"tools", "tools.zip", "1.0", "C:\\Users\\李\\.codex\\skills\\tools", 1700000000};
  const AppliedSkill b{"x", "pack/x.zip", "", "/h/\"q\"", -3};
  EXPECT_EQ(*applied_skills_text({}), "[]");
  EXPECT_EQ(*applied_skills_text({a}),
            "[\n"
            "  {\n"
            "    \"id\": \"tools\",\n"
            "    \"name\": \"tools.zip\",\n"
            "    \"version\": \"1.0\",\n"
            "    \"dir\": \"C:\\\\Users\\\\李\\\\.codex\\\\skills\\\\tools\",\n"
            "    \"applied_at\": 1700000000\n"
            "  }\n"
            "]");
  EXPECT_EQ(*applied_skills_text({a, b}),
            "[\n"
            "  {\n"
            "    \"id\": \"tools\",\n"
            "    \"name\": \"tools.zip\",\n"
            "    \"version\": \"1.0\",\n"
            "    \"dir\": \"C:\\\\Users\\\\李\\\\.codex\\\\skills\\\\tools\",\n"
            "    \"applied_at\": 1700000000\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"x\",\n"
            "    \"name\": \"pack/x.zip\",\n"
            "    \"version\": \"\",\n"
            "    \"dir\": \"/h/\\\"q\\\"\",\n"
            "    \"applied_at\": -3\n"
            "  }\n"
            "]");
  EXPECT_EQ(parse_applied_skills(*applied_skills_text({a, b})), (std::vector<AppliedSkill>{a, b}));
}

TEST(SkillIds, LastComponentWithoutItsExtension) {
  const struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"tools.zip", "tools"},
      {"a.b.zip", "a.b"},
      {"notes", "notes"},
      {".hidden", ".hidden"},
      {".hidden.zip", ".hidden"},
      {"tools.", "tools"},
      {"pack/x.zip", "x"},
      {"pack\\x.zip", "x"},
      {"pack/x.zip/", "x"},
      {"pack/x.zip/./", "x"},
      {"C:x.zip", "x"},
      {"C:\\skills\\x.zip", "x"},
      {"../x.zip", "x"},
      // No usable last component: the whole name, which the plain-name check then judges.
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"//", "//"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"x/..", "x/.."},
      {"..x", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_id_from_name(c.name), c.id) << '"' << c.name << '"';
}

TEST(SkillIds, PlainFolderNames) {
  for (const std::string id : {"tools", ".hidden", "a.b", "a b", "技能", "..."}) {
    EXPECT_TRUE(is_plain_folder_name(id)) << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:", "/", std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_folder_name(id)) << json(id).dump();
  }
}

TEST(UnixNowSecs, FromFiletime) {
  constexpr std::uint64_t epoch = 116444736000000000u;
  EXPECT_EQ(unix_secs_from_filetime(0), 0);
  EXPECT_EQ(unix_secs_from_filetime(epoch - 1), 0);
  EXPECT_EQ(unix_secs_from_filetime(epoch), 0);
  EXPECT_EQ(unix_secs_from_filetime(epoch + 9'999'999), 0);
  EXPECT_EQ(unix_secs_from_filetime(epoch + 10'000'000), 1);
  EXPECT_EQ(unix_secs_from_filetime(UINT64_MAX), static_cast<std::int64_t>((UINT64_MAX - epoch) / 10'000'000));
  // The system clock itself is well past 1970.
  EXPECT_GT(unix_now_secs(), 1'600'000'000);
}

}  // namespace
}  // namespace quillfen::install
