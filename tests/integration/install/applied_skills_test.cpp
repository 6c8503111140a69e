/*
 * Tests the stored record of applied skills, `applied.json` in the data folder, through
 * `list_applied_skills`, `remove_skill` and the library calls `change_applied_skills` and
 * `load_applied_skills`. It covers a missing file, malformed, duplicated or extra-keyed records,
 * an unreadable path, a symlinked file, and two processes changing the list at once. Each test
 * gets a private home and fresh app state. A file that does not parse lists as empty. The first
 * change moves it to `applied.json.damaged` and fails, naming that path, and the next change
 * starts from an empty list.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/folders.h"
#include "install/applied_skills.h"
#include "support/harness.h"
#include "support/platform_harness.h"

namespace quillfen::testing {
namespace {

using install::AppliedSkill;
using install::change_applied_skills;
using install::load_applied_skills;

class AppliedSkillsTest : public ::testing::Test {
 protected:
  // Dereferences the result of `call`, so the command name must be one the table knows.
  Outcome run(const std::string& name, const json& args = json::object()) { return *call(state, name, args); }
  std::filesystem::path file() const { return home.data_dir() / "applied.json"; }
  std::filesystem::path damaged() const { return home.data_dir() / "applied.json.damaged"; }

  PrivateHome home;
  std::shared_ptr<AppState> state = make_state();
};

// Builds one record whose name is `<id>.zip` and whose dir is `/d/<id>`. `at` is inserted raw, so
// callers can pass text, fractions or oversized numbers. `extra` is appended inside the object,
// e.g. `record("a","1",R"(,"id":"b")")` gives a record with `id` twice.
std::string record(const std::string& id, const std::string& at = "1", const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + id + R"(.zip","version":"1","dir":"/d/)" + id + R"(","applied_at":)" +
         at + extra + "}";
}

TEST_F(AppliedSkillsTest, NoFileListsNothing) {
  EXPECT_EQ(run("list_applied_skills").json, "[]");
  // Listing alone does not create the file.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The damaged rows show that reading is strict: quoted, fractional, exponent or over-i64
// `applied_at`, a missing field, a repeated key, trailing text and an empty file all count as
// damage. An unknown key is accepted but not written back, and a save is pretty-printed with
// two-space indents. Duplicate ids are both listed, and removing `a` drops every copy.
TEST_F(AppliedSkillsTest, ReadingTable) {
  const struct {
    const char* what;
    std::string file;
    std::string listed;      // the reply of list_applied_skills
    bool damaged;            // the file does not parse: kept aside, not overwritten
    std::string remove;      // then remove_skill of this id
    std::string file_after;  // what the removal leaves in the file
  } cases[] = {
      {"an object instead of an array", record("a"), "[]", true, "zz", "[]"},
      {"applied_at as text", "[" + record("a") + "," + record("b", "\"5\"") + "]", "[]", true, "zz", "[]"},
      {"applied_at a fraction", "[" + record("a", "1.5") + "]", "[]", true, "zz", "[]"},
      {"applied_at in exponent form", "[" + record("a", "1e3") + "]", "[]", true, "zz", "[]"},
      {"applied_at beyond 64 bits", "[" + record("a", "9223372036854775808") + "]", "[]", true, "zz", "[]"},
      {"a missing dir", R"([{"id":"a","name":"a.zip","version":"1","applied_at":1}])", "[]", true, "zz", "[]"},
      {"a key given twice", "[" + record("a", "1", R"(,"id":"b")") + "]", "[]", true, "zz", "[]"},
      {"text after the array", "[" + record("a") + "] x", "[]", true, "zz", "[]"},
      {"not JSON", "[{", "[]", true, "zz", "[]"},
      {"an empty file", "", "[]", true, "zz", "[]"},
      {"an extra key, dropped at the next save", " [" + record("a", "7", R"(,"note":{"x":1})") + "]\n",
       "[" + record("a", "7") + "]", false, "zz",
       "[\n  {\n    \"id\": \"a\",\n    \"name\": \"a.zip\",\n    \"version\": \"1\",\n    \"dir\": \"/d/a\",\n"
       "    \"applied_at\": 7\n  }\n]"},
      {"a negative applied_at", "[" + record("a", "-5") + "]", "[" + record("a", "-5") + "]", false, "a", "[]"},
      {"two records of one id", "[" + record("a", "1") + "," + record("b") + "," + record("a", "2") + "]",
       "[" + record("a", "1") + "," + record("b") + "," + record("a", "2") + "]", false, "a",
       "[\n  {\n    \"id\": \"b\",\n    \"name\": \"b.zip\",\n    \"version\": \"1\",\n    \"dir\": \"/d/b\",\n"
       "    \"applied_at\": 1\n  }\n]"},
  };
  for (const auto& c : cases) {
    // Every case rewrites the file and deletes any kept-aside copy, so no case sees what the one
    // before it left.
    write_file(file(), c.file);
    std::filesystem::remove(damaged());
    EXPECT_EQ(run("list_applied_skills").json, c.listed) << c.what;
    if (c.damaged) {
      // The first change keeps the file aside and says where; the next starts from an empty list.
      const Outcome out = run("remove_skill", {{"id", c.remove}});
      EXPECT_FALSE(out.ok) << c.what;
      EXPECT_NE(out.json.find("applied.json.damaged"), std::string::npos) << c.what << ": " << out.json;
      EXPECT_FALSE(std::filesystem::exists(file())) << c.what;
      EXPECT_EQ(read_file(damaged()), c.file) << c.what;
    }
    // Removing an absent id (`zz`) still succeeds with null and writes the file. That is why the
    // damaged cases end with `[]` on disk.
    EXPECT_EQ(run("remove_skill", {{"id", c.remove}}).json, "null") << c.what;
    EXPECT_EQ(read_file(file()), c.file_after) << c.what;
    if (c.damaged) {
      // The second change does not overwrite the copy kept aside by the first.
      EXPECT_EQ(read_file(damaged()), c.file) << c.what;
    }
  }
}

TEST_F(AppliedSkillsTest, AFileThatCannotBeReadIsLeftAlone) {
  // `file()` is a folder here, so reading fails instead of parsing.
  write_file(file() / "inside", "x");  // a folder where the file should be
  const Outcome out = run("remove_skill", {{"id", "a"}});
  EXPECT_FALSE(out.ok);
  // The reply is an IO error whose text begins with this prefix. The folder is left as it was and
  // nothing is moved aside.
  EXPECT_TRUE(out.value().get<std::string>().starts_with("IO 错误: 无法读取已应用 skill 的记录 ")) << out.json;
  EXPECT_EQ(read_file(file() / "inside"), "x");
  EXPECT_FALSE(std::filesystem::exists(damaged()));
}

// A record file kept elsewhere and linked into the data folder stays linked: its damaged text is
// kept aside, and the next change writes where the link leads.
TEST_F(AppliedSkillsTest, ADamagedLinkedFileIsKeptAsideAndStaysALink) {
  const std::filesystem::path real = home.root() / "dotfiles" / "applied.json";
  write_file(real, "[{");
  std::filesystem::create_directories(home.data_dir());
  std::string why;
  // Creating a symlink can fail on some systems; the test is then skipped with the reason.
  if (!make_symlink(real, file(), &why)) GTEST_SKIP() << why;

  const Outcome out = run("remove_skill", {{"id", "a"}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.json.find("applied.json.damaged"), std::string::npos) << out.json;
  EXPECT_TRUE(testing::is_symlink(file()));
  // The kept-aside copy is a regular file holding the damaged text, not the link moved.
  EXPECT_FALSE(testing::is_symlink(damaged()));
  EXPECT_EQ(read_file(damaged()), "[{");

  // The callback edits the loaded list in place, and the result is truthy when the change was
  // stored.
  ASSERT_TRUE(change_applied_skills([](std::vector<AppliedSkill>& list) {
    list.push_back({"a", "a.zip", "", "/d/a", 1});
  }));
  EXPECT_TRUE(testing::is_symlink(file()));
  EXPECT_EQ(load_applied_skills(), (std::vector<AppliedSkill>{{"a", "a.zip", "", "/d/a", 1}}));
  EXPECT_EQ(read_file(damaged()), "[{");
}

// Adds the records ARG0 to ARG99, one change each, once the parent has said go.
constexpr int kRecordsEach = 100;
// Exit codes for the parent: 2 when there is no data folder, 3 when `go` never appears, 1 when a
// change fails, 0 on success. The `.ready` file tells the parent the child is running. Waiting for
// `go` makes both loops run at the same time.
const ChildRole kAddRecords("add-skill-records", [](const std::string& prefix) {
  const auto dir = data_dir();
  if (!dir) return 2;
  write_file(*dir / (prefix + ".ready"), "");
  if (!wait_for_file(*dir / "go")) return 3;
  for (int i = 0; i < kRecordsEach; ++i) {
    const std::string id = prefix + std::to_string(i);
    // Each record uses its id as name and dir, and its index as `applied_at`.
    if (!change_applied_skills([&](std::vector<AppliedSkill>& list) { list.push_back({id, id, "", id, i}); })) {
      return 1;
    }
  }
  return 0;
});

TEST_F(AppliedSkillsTest, TwoRunningCopiesKeepEachOthersChanges) {
  ChildProcess child("add-skill-records", "child");
  // The parent writes `go` only after the child reports ready, so the two loops overlap.
  ASSERT_TRUE(wait_for_file(home.data_dir() / "child.ready"));
  write_file(home.data_dir() / "go", "");
  for (int i = 0; i < kRecordsEach; ++i) {
    const std::string id = "parent" + std::to_string(i);
    ASSERT_TRUE(change_applied_skills([&](std::vector<AppliedSkill>& list) { list.push_back({id, id, "", id, i}); }));
  }
  EXPECT_EQ(child.wait(), 0);
  // Both loops must end with all 200 ids. A change made from a stale read would drop some of the
  // other process's ids and fail this set comparison.
  std::set<std::string> ids;
  for (const auto& r : load_applied_skills()) ids.insert(r.id);
  std::set<std::string> expected;
  for (int i = 0; i < kRecordsEach; ++i) {
    expected.insert("parent" + std::to_string(i));
    expected.insert("child" + std::to_string(i));
  }
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace quillfen::testing
