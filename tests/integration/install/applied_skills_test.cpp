#include <gtest/gtest.h>

#include "support/harness.h"

namespace quillfen::testing {
namespace {

class AppliedSkillsTest : public ::testing::Test {
 protected:
  Outcome run(const std::string& name, const json& args = json::object()) { return *call(state, name, args); }
  std::filesystem::path file() const { return home.data_dir() / "applied.json"; }

  PrivateHome home;
  std::shared_ptr<AppState> state = make_state();
};

std::string record(const std::string& id, const std::string& at = "1", const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + id + R"(.zip","version":"1","dir":"/d/)" + id + R"(","applied_at":)" +
         at + extra + "}";
}

TEST_F(AppliedSkillsTest, NoFileListsNothing) {
  EXPECT_EQ(run("list_applied_skills").json, "[]");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AppliedSkillsTest, ReadingTable) {
  const struct {
    const char* what;
    std::string file;
    std::string listed;      // the reply of list_applied_skills
    std::string remove;      // then remove_skill of this id
    std::string file_after;  // what the removal leaves in the file
  } cases[] = {
      {"an object instead of an array", record("a"), "[]", "zz", "[]"},
      {"applied_at as text", "[" + record("a") + "," + record("b", "\"5\"") + "]", "[]", "zz", "[]"},
      {"applied_at a fraction", "[" + record("a", "1.5") + "]", "[]", "zz", "[]"},
      {"applied_at in exponent form", "[" + record("a", "1e3") + "]", "[]", "zz", "[]"},
      {"applied_at beyond 64 bits", "[" + record("a", "9223372036854775808") + "]", "[]", "zz", "[]"},
      {"a missing dir", R"([{"id":"a","name":"a.zip","version":"1","applied_at":1}])", "[]", "zz", "[]"},
      {"a key given twice", "[" + record("a", "1", R"(,"id":"b")") + "]", "[]", "zz", "[]"},
      {"text after the array", "[" + record("a") + "] x", "[]", "zz", "[]"},
      {"not JSON", "[{", "[]", "zz", "[]"},
      {"an empty file", "", "[]", "zz", "[]"},
      {"an extra key, dropped at the next save", " [" + record("a", "7", R"(,"note":{"x":1})") + "]\n",
       "[" + record("a", "7") + "]", "zz",
       "[\n  {\n    \"id\": \"a\",\n    \"name\": \"a.zip\",\n    \"version\": \"1\",\n    \"dir\": \"/d/a\",\n"
       "    \"applied_at\": 7\n  }\n]"},
      {"a negative applied_at", "[" + record("a", "-5") + "]", "[" + record("a", "-5") + "]", "a", "[]"},
      {"two records of one id", "[" + record("a", "1") + "," + record("b") + "," + record("a", "2") + "]",
       "[" + record("a", "1") + "," + record("b") + "," + record("a", "2") + "]", "a",
       "[\n  {\n    \"id\": \"b\",\n    \"name\": \"b.zip\",\n    \"version\": \"1\",\n    \"dir\": \"/d/b\",\n"
       "    \"applied_at\": 1\n  }\n]"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.file);
    EXPECT_EQ(run("list_applied_skills").json, c.listed) << c.what;
    EXPECT_EQ(run("remove_skill", {{"id", c.remove}}).json, "null") << c.what;
    EXPECT_EQ(read_file(file()), c.file_after) << c.what;
  }
}

}  // namespace
}  // namespace quillfen::testing
