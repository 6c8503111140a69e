/*
 * Checks three pieces that installing skills relies on. The first is the exact JSON text of the
 * applied-skills list and its round trip through parse_applied_skills. The second is the id taken
 * from a skill's file name, together with the check that an id is a plain folder name. The third
 * is the conversion of a Windows file time to Unix seconds. Every test is table-driven and
 * independent, and none of them touches the file system.
 */
#include <gtest/gtest.h>

#include "install/applied_skills.h"
#include "install/skill_names.h"
#include "platform/clock.h"

namespace quillfen::install {
namespace {

// The text is indented by two spaces, with fields in a fixed order (id, name, version, dir,
// applied_at) and no trailing newline; an empty list is []. Backslashes and quotes are escaped,
// non-ASCII text stays raw UTF-8, and a negative applied_at is written as it is. Parsing the
// two-entry text must give back equal structs.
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

// The id is the last component after '/', '\' or a drive colon, ignoring trailing separators and
// "." components. The text from the last dot is removed unless that dot starts the name, so
// .hidden.zip gives .hidden and tools. gives tools.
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
  // The package-name rule, and not the form of the commands' own temporaries: on Windows a name
  // with a trailing dot or blank is the folder without it ("..." is the skills folder itself), and
  // a device name is no folder at all.
  const struct {
    std::string id;
    bool plain;
  } cases[] = {
      {"tools", true},
      {".hidden", true},
      {"a.b", true},
      {"a b", true},
      {"技能", true},
      {"console", true},
      {"con1", true},
      {"com0", true},
      {"lpt10", true},
      {"nul-x.txt", true},
      {".x.new.quillfen-ab12", true},  // too short for a temporary
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"alpha.", false},
      {"alpha ", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {"a\x01", false},
      {"a\x1f", false},
      {"a?b", false},
      {"a*b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\"b", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul.tar.gz", false},
      {"PRN", false},
      {"aux", false},
      {"COM1", false},
      {"lpt9.zip", false},
      {"CON .txt", false},
      {"aux  ", false},
      {".alpha.new.quillfen-Ab12cd", false},
      {".alpha.old.quillfen-000000", false},
      {".x.quillfen-abcdef", false},
  };
  // Device names are refused in any case and with any extension or trailing blanks (con.txt,
  // Nul.tar.gz, CON .txt), but only as the whole stem, so console, con1, com0 and lpt10 pass.
  // Dumping json(c.id) prints the failing id with its control bytes escaped.
  for (const auto& c : cases) EXPECT_EQ(is_plain_folder_name(c.id), c.plain) << json(c.id).dump();
}

// File times at or below epoch give 0, and each 10,000,000 ticks past it add one second, with
// partial seconds dropped. The largest input still fits the signed result.
TEST(UnixNowSecs, FromFiletime) {
  constexpr std::uint64_t epoch = 116444736000000000u;
  EXPECT_EQ(platform::unix_secs_from_filetime(0), 0);
  EXPECT_EQ(platform::unix_secs_from_filetime(epoch - 1), 0);
  EXPECT_EQ(platform::unix_secs_from_filetime(epoch), 0);
  EXPECT_EQ(platform::unix_secs_from_filetime(epoch + 9'999'999), 0);
  EXPECT_EQ(platform::unix_secs_from_filetime(epoch + 10'000'000), 1);
  EXPECT_EQ(platform::unix_secs_from_filetime(UINT64_MAX),
            static_cast<std::int64_t>((UINT64_MAX - epoch) / 10'000'000));
  // The system clock itself is well past 1970.
  EXPECT_GT(platform::unix_now_secs(), 1'600'000'000);
}

}  // namespace
}  // namespace quillfen::install
