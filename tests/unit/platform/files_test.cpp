/*
 * Checks the platform file helpers on the file system the tests run on. replace_file must write
 * through symbolic links, chains of them and dangling ones, leave the link in place and leave no
 * temporary behind, while a link loop is replaced where it stands. remove_stale_files and
 * replaced_file_name must agree on which temporaries are leftovers, read_whole_file must tell
 * bytes, absence and errors apart, and link_target and same_entry_name must follow links and
 * letter case as the system does. Each test works in its own TempDir, and parts that need links
 * are skipped with the reason when make_symlink fails.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

namespace fs = std::filesystem;
using quillfen::testing::read_file;
using quillfen::testing::TempDir;
using quillfen::testing::write_file;

// Counts every entry, dot-named ones included, so a leftover temporary such as
// ".settings.json.quillfen-a1B2c3" raises the count.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A settings file kept in a dotfiles folder and linked into place must stay linked.
TEST(ReplaceFileTest, ALinkIsFollowedAndKept) {
  struct Case {
    const char* name;
    const char* link_to;  // relative to the folder of the link, or absolute under the temp folder
    bool target_exists;
  };
  // "hop" is itself a link to dotfiles/settings.json, so "link to a link" follows two links; the
  // dangling case has no real file until replace_file creates it.
  const Case cases[] = {
      {"relative link", "dotfiles/settings.json", true},
      {"absolute link", "/dotfiles/settings.json", true},
      {"link to a link", "hop", true},
      {"dangling link: the target is created", "dotfiles/settings.json", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "dotfiles");
    const fs::path real = dir.path() / "dotfiles" / "settings.json";
    if (c.target_exists) write_file(real, "old content, longer than the new one");
    std::string why;
    // The hop link is made in every case, so a system that cannot make links skips the whole test
    // at the first case.
    if (!quillfen::testing::make_symlink("dotfiles/settings.json", dir.path() / "hop", &why)) GTEST_SKIP() << why;
    const std::string to = c.link_to;
    const fs::path link = dir.path() / "settings.json";
    // A leading '/' marks a path under the temp folder: "/dotfiles/settings.json" becomes
    // dir/dotfiles/settings.json as an absolute link.
    ASSERT_TRUE(
        quillfen::testing::make_symlink(to.starts_with('/') ? dir.path() / to.substr(1) : fs::path(to), link, &why))
        << why;

    // replace_file reports failure through its result, so a false value means it succeeded.
    ASSERT_FALSE(replace_file(link, "new", Durability::OnDisk)) << c.name;
    EXPECT_TRUE(quillfen::testing::is_symlink(link)) << c.name;
    // The old content is longer than "new", so reading exactly "new" shows nothing of it is left
    // at the end.
    EXPECT_EQ(read_file(real), "new") << c.name;
    // Only settings.json may remain in the target's folder, so a temporary made there must be
    // gone.
    EXPECT_EQ(entries(dir.path() / "dotfiles"), 1u) << c.name << ": no temporary file left";
  }
}

// a and b point at each other, so neither leads to a file; reading "x" back from a shows a itself
// now holds the content.
TEST(ReplaceFileTest, ALinkLoopIsReplacedAsItStands) {
  TempDir dir;
  std::string why;
  if (!quillfen::testing::make_symlink("b", dir.path() / "a", &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(quillfen::testing::make_symlink("a", dir.path() / "b", &why)) << why;
  ASSERT_FALSE(replace_file(dir.path() / "a", "x", Durability::Cached));
  EXPECT_EQ(read_file(dir.path() / "a"), "x");
}

// With a ten-minute limit and leftovers aged an hour, an entry goes only when the caller's check
// accepts its name, its suffix is exactly six letters or digits, it is older than the limit and it
// is a plain file.
TEST(StaleFilesTest, OnlyOldLeftoversOfTheGivenPatternGo) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Entry {
    const char* name;
    bool old;
    bool removed;
  };
  const Entry files[] = {
      {".settings.json.quillfen-a1B2c3", true, true},
      {".settings.json.quillfen-a1B2c3x", true, false},  // not mkostemp's six characters
      {".settings.json.quillfen-a1B2c", true, false},
      {".settings.json.quillfen-a1B2c!", true, false},
      {".settings.json.quillfen-Zz9Yy8", false, false},  // young: another copy may be writing it
      {".other.json.quillfen-a1B2c3", true, false},      // not accepted by the caller
      {"settings.json", true, false},
      {".settings.json.tmp-a1B2c3", true, false},
  };
  for (const Entry& e : files) {
    write_file(dir.path() / e.name, "x");
    // One hour back puts the entry well past the ten-minute limit; entries left alone keep the
    // current time.
    if (e.old) fs::last_write_time(dir.path() / e.name, old);
  }
  // "folder" has six characters, so this name matches the pattern and must survive only because it
  // is a folder.
  fs::create_directories(dir.path() / ".settings.json.quillfen-folder");
  std::string why;
  const bool linked =
      quillfen::testing::make_symlink("settings.json", dir.path() / ".settings.json.quillfen-linked", &why);

  remove_stale_files(
      dir.path(), [](std::string_view name) { return replaced_file_name(name) == "settings.json"; },
      std::chrono::minutes(10));
  for (const Entry& e : files) EXPECT_EQ(fs::exists(dir.path() / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".settings.json.quillfen-folder"));
  // A missing folder must be passed over without an exception, which would fail the test.
  remove_stale_files(
      dir.path() / "missing", [](std::string_view) { return true; }, std::chrono::minutes(10));
  // The skip comes last so every other check still runs where links cannot be made.
  if (!linked) GTEST_SKIP() << "all but the link checked: " << why;
  EXPECT_TRUE(quillfen::testing::is_symlink(dir.path() / ".settings.json.quillfen-linked"));
}

// The temporaries replace_file makes are the ones the clean-up recognises.
TEST(StaleFilesTest, ReplaceFileNamesItsTemporaries) {
  // ".<name>.quillfen-<six characters>" gives back <name>; without a name, or without the leading
  // dot, nothing is given.
  EXPECT_EQ(replaced_file_name(".last_user.txt.quillfen-Ab12Cd"), "last_user.txt");
  EXPECT_FALSE(replaced_file_name(".quillfen-Ab12Cd"));
  EXPECT_FALSE(replaced_file_name("last_user.txt.quillfen-Ab12Cd"));
}

// What read_whole_file gives, as one text: the bytes, "(nothing)" or "(error: ...)".
std::string whole(const fs::path& path) {
  const auto read = read_whole_file(path);
  // An error is shown as its message, so a failed read differs from any content.
  if (!read) return "(error: " + read.error().message() + ")";
  // An empty result stands for a file that does not exist.
  return read->value_or("(nothing)");
}

TEST(ReadWholeFileTest, GivesEveryByteOrSaysWhyNot) {
  TempDir dir;
  // The explicit length of 19 keeps the embedded NUL and the bytes after it.
  const std::string bytes("line\r\nnul\0inside\n\xff\xfe", 19);
  write_file(dir.path() / "data", bytes);
  write_file(dir.path() / "empty", "");
  fs::create_directories(dir.path() / "folder");
  EXPECT_EQ(whole(dir.path() / "data"), bytes);
  EXPECT_EQ(whole(dir.path() / "empty"), "");
  EXPECT_EQ(whole(dir.path() / "missing"), "(nothing)");
  // A missing parent folder counts as absent too, not as an error.
  EXPECT_EQ(whole(dir.path() / "missing" / "below"), "(nothing)");
  const auto folder = read_whole_file(dir.path() / "folder");
  ASSERT_FALSE(folder);
  // A folder is an error, unlike a missing path.
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  std::string why;
  if (!quillfen::testing::make_symlink("data", dir.path() / "link", &why)) GTEST_SKIP() << why;
  EXPECT_EQ(whole(dir.path() / "link"), bytes);
}

TEST(LinkTargetTest, NamesWhereALinkLeads) {
  TempDir dir;
  write_file(dir.path() / "real", "x");
  // A plain file and a missing path both come back unchanged.
  EXPECT_EQ(link_target(dir.path() / "real"), dir.path() / "real");
  EXPECT_EQ(link_target(dir.path() / "missing"), dir.path() / "missing");
  std::string why;
  if (!quillfen::testing::make_symlink("real", dir.path() / "link", &why)) GTEST_SKIP() << why;
  const fs::path target = link_target(dir.path() / "link");
  EXPECT_NE(target, dir.path() / "link");
  // equivalent() checks which file is reached, whatever form the returned path takes.
  EXPECT_TRUE(fs::equivalent(target, dir.path() / "real"));
}

// Windows' file systems take names that differ only in letter case for one entry; others do not.
TEST(SameEntryNameTest, ComparesAsTheFileSystemDoes) {
#ifdef _WIN32
  constexpr bool kIgnoresCase = true;
#else
  constexpr bool kIgnoresCase = false;
#endif
  // Non-ASCII UTF-8 letters fold too where case is ignored, but "ß" is not folded into "ss", and a
  // name that is not valid UTF-8 is compared byte by byte even for its ASCII letters.
  const struct {
    const char* a;
    const char* b;
    bool same;  // where names differing in letter case are one
  } cases[] = {
      {"tools", "tools", true},
      {"Tools", "tools", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},
      {"tools", "tool", false},
      {"stra\xc3\x9f"
       "e",
       "strasse", false},         // no folding of one letter into two
      {"a\xff", "A\xff", false},  // not UTF-8: bytes alone
  };
  for (const auto& c : cases) {
    // Identical names always match; others match only where case is ignored, so "Tools" / "tools"
    // expects true on Windows and false elsewhere.
    const bool expected = std::string_view(c.a) == c.b || (kIgnoresCase && c.same);
    EXPECT_EQ(same_entry_name(c.a, c.b), expected) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace quillfen::platform
