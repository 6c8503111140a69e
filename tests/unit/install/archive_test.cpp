/*
 * Drives both zip unpacking routines, extract_zip_file and extract_zip_bytes, side by side on
 * archives built in memory. The expectations show the two follow different name rules. The file
 * routine rebuilds hostile names and keeps their entries, while the bytes routine skips climbing,
 * rooted or colon-bearing names and strips a top folder shared by the entries. Both refuse case
 * clashes, Windows-unusable parts and archives over the limits before writing anything. Yet both
 * keep earlier files when a later entry fails to read. Helpers read the unpacked tree back as a
 * path-to-content map for comparison.
 */
#include "install/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/text.h"
#include "support/zip_builder.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::files_under;
using testing::TempDir;
using testing::ZipItem;

using Files = std::map<std::string, std::string>;  // relative path -> content

// Maps each relative path that files_under reports below root to that file's content, so two trees
// compare as plain maps.
Files read_tree(const fs::path& root) {
  Files out;
  for (const auto& rel : files_under(root)) out[rel] = testing::read_file(root / text::to_path(rel));
  return out;
}

// A name ending in '/' is a folder entry with no data. Every other entry holds its own name in
// angle brackets, so a test can tell which entry landed at which path.
std::vector<ZipItem> items_named(const std::vector<std::string>& names) {
  std::vector<ZipItem> items;
  for (const auto& n : names) items.push_back({.name = n, .data = n.ends_with('/') ? "" : "<" + n + ">"});
  return items;
}

// Runs both routines on the same archive: from a file and from memory.
struct Unpacked {
  Result<void> result;
  fs::path target;
};
// Writes the archive to in.zip and unpacks it into out beside it, so the sandbox also holds
// in.zip.
Unpacked from_file(const TempDir& dir, const std::string& zip) {
  testing::write_file(dir.path() / "in.zip", zip);
  const auto target = dir.path() / "out";
  return {extract_zip_file(dir.path() / "in.zip", target), target};
}
// Unpacks the same bytes straight from memory into out, with nothing else written to the sandbox.
Unpacked from_bytes(const TempDir& dir, const std::string& zip) {
  const auto bytes = testing::as_bytes(zip);
  const auto target = dir.path() / "out";
  return {extract_zip_bytes(bytes, target), target};
}

struct NameCase {
  const char* label;
  std::vector<std::string> names;
  Files file_result;   // extract_zip_file
  Files bytes_result;  // extract_zip_bytes
};

class UnpackNames : public ::testing::TestWithParam<NameCase> {};

// An empty Files means no file at all, and the file routine may leave no target then. That is why
// a missing folder counts as empty there, while the bytes routine must always create it.
TEST_P(UnpackNames, LandWhereTheRulesSay) {
  const auto& c = GetParam();
  const std::string zip = build_zip(items_named(c.names));
  {
    TempDir dir;
    auto [result, target] = from_file(dir, zip);
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(fs::exists(target) ? read_tree(target) : Files{}, c.file_result);
  }
  {
    TempDir dir;
    auto [result, target] = from_bytes(dir, zip);
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_tree(target), c.bytes_result);
  }
}

// Worked examples: "a\b\c.txt" splits on backslashes, and in memory its sole top folder a is
// stripped, giving b/c.txt. "../../notes.txt" loses its climbing parts in the file routine but is
// skipped in memory. In "d:x/b.txt" the colon part goes whole, leaving b.txt. "skill/../other/f"
// has skill stripped first in memory, so what is left climbs out and is skipped. A rooted "/x" or
// two folders stop top-folder removal.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackNames,
    ::testing::Values(
        NameCase{"empty archive", {}, {}, {}},
        NameCase{
            "backslashes separate", {"a\\b\\c.txt"}, {{"a/b/c.txt", "<a\\b\\c.txt>"}}, {{"b/c.txt", "<a\\b\\c.txt>"}}},
        NameCase{"climbing name", {"../../notes.txt"}, {{"notes.txt", "<../../notes.txt>"}}, {}},
        NameCase{"rooted name", {"/docs/a.txt"}, {{"docs/a.txt", "</docs/a.txt>"}}, {}},
        NameCase{"drive prefix",
                 {"C:/docs/a.txt", "d:x/b.txt"},
                 {{"docs/a.txt", "<C:/docs/a.txt>"}, {"b.txt", "<d:x/b.txt>"}},
                 {}},
        NameCase{"only separators and dots", {"/./../", "\\..\\.", "//"}, {}, {}},
        NameCase{"dots resolve inside",
                 {"a/./b/../c.txt", "x/y"},
                 {{"a/c.txt", "<a/./b/../c.txt>"}, {"x/y", "<x/y>"}},
                 {{"a/c.txt", "<a/./b/../c.txt>"}, {"x/y", "<x/y>"}}},
        NameCase{"top folder with its entry",
                 {"skill/", "skill/SKILL.md"},
                 {{"skill/SKILL.md", "<skill/SKILL.md>"}},
                 {{"SKILL.md", "<skill/SKILL.md>"}}},
        NameCase{"top-level file beside the top folder",
                 {"README.md", "skill/SKILL.md"},
                 {{"README.md", "<README.md>"}, {"skill/SKILL.md", "<skill/SKILL.md>"}},
                 {{"README.md", "<README.md>"}, {"SKILL.md", "<skill/SKILL.md>"}}},
        NameCase{"two folders, no top",
                 {"a/x", "b/y"},
                 {{"a/x", "<a/x>"}, {"b/y", "<b/y>"}},
                 {{"a/x", "<a/x>"}, {"b/y", "<b/y>"}}},
        NameCase{"climbing out once the top folder is gone",
                 {"skill/a", "skill/../other/f"},
                 {{"skill/a", "<skill/a>"}, {"other/f", "<skill/../other/f>"}},
                 {{"a", "<skill/a>"}}},
        NameCase{
            "hostile names are skipped in memory", {"../x", "ok"}, {{"x", "<../x>"}, {"ok", "<ok>"}}, {{"ok", "<ok>"}}},
        NameCase{"a rooted name stops top detection",
                 {"/x", "skill/a"},
                 {{"x", "</x>"}, {"skill/a", "<skill/a>"}},
                 {{"skill/a", "<skill/a>"}}},
        NameCase{"top folder named with a backslash",
                 {"skill\\a.txt", "skill/b"},
                 {{"skill/a.txt", "<skill\\a.txt>"}, {"skill/b", "<skill/b>"}},
                 {{"a.txt", "<skill\\a.txt>"}, {"b", "<skill/b>"}}},
        // On Windows "a/D:/evil.exe" joined part by part is D:evil.exe, outside the target, and
        // "notes.txt:hidden" a hidden stream of notes.txt.
        NameCase{"parts holding a colon",
                 {"a/D:/evil.exe", "notes.txt:hidden", "a/b:c/d.txt", "1:/x"},
                 {{"a/evil.exe", "<a/D:/evil.exe>"}, {"a/d.txt", "<a/b:c/d.txt>"}, {"x", "<1:/x>"}},
                 {}}),
    [](const auto& param_info) {
      // Test names allow only letters, digits and underscores, so every other character of a label
      // becomes '_'.
      std::string s = param_info.param.label;
      for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return s;
    });

struct CaseClash {
  const char* label;
  std::vector<std::string> names;
  // The two spellings the refusal names, for each routine; none: the archive is unpacked.
  std::optional<std::pair<std::string, std::string>> file_clash, bytes_clash;
};

class UnpackCaseClashes : public ::testing::TestWithParam<CaseClash> {};

// Names that differ only in letter case are one file on Windows: refused on every system alike,
// with nothing written.
TEST_P(UnpackCaseClashes, AreRefusedBeforeAnythingIsWritten) {
  const auto& c = GetParam();
  std::vector<ZipItem> items = items_named(c.names);
  // Bit 11 marks names as UTF-8; without it the 'Été' case would be read as CP437.
  for (auto& item : items) item.flags = 1u << 11;  // names in UTF-8
  const std::string zip = build_zip(items);
  TempDir a, b;
  const auto f = from_file(a, zip);
  const auto m = from_bytes(b, zip);
  // Each routine is checked against its own expectation. The spellings can differ because the
  // bytes routine strips a top folder first, e.g. docs/Read.me becomes Read.me.
  for (const auto& [u, clash] : {std::pair{&f, c.file_clash}, std::pair{&m, c.bytes_clash}}) {
    if (!clash) {
      EXPECT_TRUE(u->result) << u->result.error().detail;
      continue;
    }
    ASSERT_FALSE(u->result);
    EXPECT_EQ(u->result.error().kind, AppError::Kind::Message);
    EXPECT_NE(u->result.error().detail.find("“" + clash->first + "”和“" + clash->second + "”"), std::string::npos)
        << u->result.error().detail;
  }
  // The file routine must not create the target at all, while the bytes routine may have made it
  // but must leave it empty.
  if (c.file_clash) {
    EXPECT_FALSE(fs::exists(f.target));
  }
  if (c.bytes_clash) {
    EXPECT_EQ(read_tree(m.target), Files{});
  }
}

using Clash = std::pair<std::string, std::string>;
// "skill/x" beside "X" only clashes in memory, where skill is stripped and x meets X. "a/./B/../c"
// resolves to a/c and then clashes with A/c on the folder. The same spelling twice is no clash:
// the later entry replaces the earlier.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackCaseClashes,
    ::testing::Values(
        CaseClash{
            "top_folders_differing_in_case", {"Skill/a", "skill/b"}, Clash{"Skill", "skill"}, Clash{"Skill", "skill"}},
        CaseClash{"files",
                  {"docs/Read.me", "docs/READ.ME"},
                  Clash{"docs/Read.me", "docs/READ.ME"},
                  Clash{"Read.me", "READ.ME"}},
        CaseClash{"beyond_ascii", {"Été/a", "été/b"}, Clash{"Été", "été"}, Clash{"Été", "été"}},
        CaseClash{
            "folder_entry_and_file", {"Tools/", "tools/run.cmd"}, Clash{"Tools", "tools"}, Clash{"Tools", "tools"}},
        CaseClash{"once_dots_resolve", {"a/./B/../c", "A/c"}, Clash{"a", "A"}, Clash{"a", "A"}},
        CaseClash{"once_the_top_folder_is_gone", {"skill/x", "X"}, std::nullopt, Clash{"x", "X"}},
        CaseClash{"same_spelling_twice", {"a/x", "a/x", "a/y"}, std::nullopt, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct UnusablePart {
  const char* label;
  std::vector<std::string> names;
  // The part the refusal names, for each routine; none: the archive is unpacked.
  std::optional<std::string> file_part, bytes_part;
};

class UnpackUnusableParts : public ::testing::TestWithParam<UnusablePart> {};

// Windows drops a trailing dot or blank and takes device names for devices, so such a part would
// land elsewhere there ("a./x" on "a/x"): refused on every system alike, with nothing written.
TEST_P(UnpackUnusableParts, AreRefusedBeforeAnythingIsWritten) {
  // Both routines run on the same archive in separate sandboxes.
  const auto& c = GetParam();
  const std::string zip = build_zip(items_named(c.names));
  TempDir a, b;
  const auto f = from_file(a, zip);
  const auto m = from_bytes(b, zip);
  for (const auto& [u, part] : {std::pair{&f, c.file_part}, std::pair{&m, c.bytes_part}}) {
    if (!part) {
      EXPECT_TRUE(u->result) << c.label << ": " << u->result.error().detail;
      continue;
    }
    ASSERT_FALSE(u->result) << c.label;
    EXPECT_EQ(u->result.error().kind, AppError::Kind::Message);
    EXPECT_NE(u->result.error().detail.find("部分“" + *part + "”"), std::string::npos) << u->result.error().detail;
  }
  if (c.file_part) {
    EXPECT_FALSE(fs::exists(f.target)) << c.label;
  }
  if (c.bytes_part) {
    EXPECT_EQ(read_tree(m.target), Files{}) << c.label;
  }
}

// "ok" comes before "a./x", yet the refusal must still leave nothing written, so the check runs
// over all names first. "../a./x" is skipped in memory, but the file routine drops ".." and then
// meets "a.". CON as the stripped top folder and parts removed by ".." are never written, so they
// are not refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackUnusableParts,
    ::testing::Values(UnusablePart{"folder_with_a_trailing_dot", {"ok", "a./x", "a/x"}, "a.", "a."},
                      UnusablePart{"folder_with_a_trailing_blank", {"a /x", "b/y"}, "a ", "a "},
                      UnusablePart{"file_with_a_trailing_dot", {"docs/notes.txt."}, "notes.txt.", "notes.txt."},
                      UnusablePart{"only_dots", {"a/..."}, "...", "..."}, UnusablePart{"device", {"CON"}, "CON", "CON"},
                      UnusablePart{"device_with_an_extension", {"docs/nul.txt"}, "nul.txt", "nul.txt"},
                      UnusablePart{"device_with_a_blank_before_the_extension", {"CON .txt"}, "CON .txt", "CON .txt"},
                      UnusablePart{"numbered_device_as_a_folder", {"lpt1/x", "b/y"}, "lpt1", "lpt1"},
                      UnusablePart{"folder_entry", {"aux/", "b/y"}, "aux", "aux"},
                      UnusablePart{"character_windows_refuses", {"a?b"}, "a?b", "a?b"},
                      // Only what is written counts: a removed top folder, a part resolved away, a skipped name.
                      UnusablePart{"device_as_the_removed_top_folder", {"CON/a", "CON/b"}, "CON", std::nullopt},
                      UnusablePart{"resolved_away", {"CON/../x", "a./../y"}, std::nullopt, std::nullopt},
                      UnusablePart{"skipped_in_memory_but_rebuilt_from_a_file", {"../a./x"}, "a.", std::nullopt},
                      UnusablePart{
                          "dots_and_blanks_inside_a_name", {".git/a b.c", "x..y/z"}, std::nullopt, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The second entry with the same name wins, and its shorter content shows the file was truncated,
// not partly overwritten.
TEST(Unpack, LaterEntryReplacesTheEarlierFile) {
  const std::string zip = build_zip({{.name = "f", .data = "first and longer"}, {.name = "f", .data = "second"}});
  TempDir a, b;
  auto f = from_file(a, zip);
  auto m = from_bytes(b, zip);
  ASSERT_TRUE(f.result && m.result);
  EXPECT_EQ(read_tree(f.target), (Files{{"f", "second"}}));
  EXPECT_EQ(read_tree(m.target), (Files{{"f", "second"}}));
}

// The file routine stops with an Io error at the name holding NUL, after writing a.txt and before
// b.txt. The bytes routine skips that entry and goes on.
TEST(Unpack, NulInANameEndsTheFileRoutineButIsSkippedInMemory) {
  const std::string zip = build_zip({{.name = "a.txt", .data = "A"},
                                     {.name = std::string("evil\0/../../x.txt", 17), .data = "X"},
                                     {.name = "b.txt", .data = "B"}});
  TempDir a, b;
  auto f = from_file(a, zip);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().kind, AppError::Kind::Io);
  EXPECT_EQ(read_tree(f.target), (Files{{"a.txt", "A"}}));
  // Only in.zip and a.txt exist, so the text after the NUL led nowhere outside the target.
  EXPECT_EQ(files_under(a.path()), (std::vector<std::string>{"in.zip", "out/a.txt"}));

  auto m = from_bytes(b, zip);
  ASSERT_TRUE(m.result) << m.result.error().detail;
  EXPECT_EQ(read_tree(m.target), (Files{{"a.txt", "A"}, {"b.txt", "B"}}));
}

struct BadEntryCase {
  const char* label;
  ZipItem third;
};

class UnpackBadThirdEntry : public ::testing::TestWithParam<BadEntryCase> {};

// The third entry cannot be read: it is flagged encrypted, or uses the bzip2 or lzma method. The
// first two files stay written, and the error carries the read-failure prefix followed by a
// non-empty reason.
TEST_P(UnpackBadThirdEntry, WritesTheFirstTwoThenFails) {
  const std::string zip = build_zip({{.name = "one", .data = "1"}, {.name = "two", .data = "2"}, GetParam().third});
  TempDir a, b;
  for (const auto& u : {from_file(a, zip), from_bytes(b, zip)}) {
    ASSERT_FALSE(u.result);
    EXPECT_EQ(u.result.error().kind, AppError::Kind::Message);
    EXPECT_TRUE(u.result.error().detail.starts_with("zip 读取失败: ")) << u.result.error().detail;
    EXPECT_GT(u.result.error().detail.size(), std::string("zip 读取失败: ").size());
    EXPECT_EQ(read_tree(u.target), (Files{{"one", "1"}, {"two", "2"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackBadThirdEntry,
                         ::testing::Values(BadEntryCase{"encrypted",
                                                        {.name = "three", .data = "xxxxxxxxxxxx3", .flags = 1}},
                                           BadEntryCase{"bzip2", {.name = "three", .data = "BZh9", .method = 12}},
                                           BadEntryCase{"lzma", {.name = "three", .data = "....", .method = 14}}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// The stored crc of 1 does not match the data, so the error is Io. The mismatched bytes of bad are
// kept on disk rather than removed.
TEST(Unpack, ChecksumMismatchIsIoAndKeepsTheBytesWritten) {
  const std::string zip = build_zip({{.name = "ok", .data = "fine"}, {.name = "bad", .data = "payload", .crc = 1}});
  TempDir a, b;
  for (const auto& u : {from_file(a, zip), from_bytes(b, zip)}) {
    ASSERT_FALSE(u.result);
    EXPECT_EQ(u.result.error().kind, AppError::Kind::Io);
    EXPECT_EQ(read_tree(u.target), (Files{{"bad", "payload"}, {"ok", "fine"}}));
  }
}

// Empty, textual and repeated-byte inputs all fail to open. The file routine leaves no target,
// while the bytes routine has already made its folder.
TEST(Unpack, BytesThatAreNoArchive) {
  for (const std::string& junk : {std::string(), std::string("not a zip at all"), std::string(100, 'P')}) {
    TempDir a, b;
    auto f = from_file(a, junk);
    auto m = from_bytes(b, junk);
    for (const auto* u : {&f, &m}) {
      ASSERT_FALSE(u->result);
      EXPECT_EQ(u->result.error().kind, AppError::Kind::Message);
      EXPECT_TRUE(u->result.error().detail.starts_with("zip 打开失败: ")) << u->result.error().detail;
    }
    EXPECT_FALSE(fs::exists(f.target));
    EXPECT_TRUE(fs::is_directory(m.target));
  }
}

// A missing archive file is an Io error, not an open failure, and no target folder is made.
TEST(Unpack, MissingArchiveFileIsIo) {
  TempDir dir;
  const auto r = extract_zip_file(dir.path() / "absent.zip", dir.path() / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// Covers build_zip's zip64 form (second argument true) and a libzip-written archive with a file
// over 3 MiB. The mixed data, byte i*7919 mod 251, varies from byte to byte.
TEST(Unpack, Zip64AndDeflatedArchives) {
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  std::string mixed;
  for (int i = 0; i < 200000; ++i) mixed += static_cast<char>((i * 7919) % 251);
  for (const std::string& zip : {build_zip({{.name = "d/", .data = ""}, {.name = "d/f.bin", .data = mixed}}, true),
                                 testing::libzip_archive({{"d/", ""}, {"d/f.bin", mixed}, {"d/big", big}})}) {
    TempDir a, b;
    auto f = from_file(a, zip);
    auto m = from_bytes(b, zip);
    ASSERT_TRUE(f.result) << f.result.error().detail;
    ASSERT_TRUE(m.result) << m.result.error().detail;
    EXPECT_EQ(testing::read_file(f.target / "d/f.bin"), mixed);
    // In memory the shared top folder d is stripped, so f.bin lands at the target's root.
    EXPECT_EQ(testing::read_file(m.target / "f.bin"), mixed);
  }
}

// The first name has no UTF-8 flag and must decode as CP437 to the expected text; the second,
// flagged with bit 11, is taken as UTF-8.
TEST(Unpack, NamesAreCp437UnlessFlaggedUtf8) {
  const std::string zip = build_zip({{.name = "\x80\x81\xE1.txt", .data = "cp"},
                                     {.name = "\xC3\xA9t\xC3\xA9.txt", .data = "utf", .flags = 1u << 11}});
  TempDir a;
  auto f = from_file(a, zip);
  ASSERT_TRUE(f.result) << f.result.error().detail;
  EXPECT_EQ(read_tree(f.target), (Files{{"Çüß.txt", "cp"}, {"été.txt", "utf"}}));
}

// A name counts as contained when it has no NUL, no leading slash or backslash and no colon in any
// part. It must also never climb above its start once '.' and '..' apply. a/../b passes, a/../../b
// fails, and the empty name passes.
TEST(Unpack, NameContainment) {
  for (const char* good : {"a", "a/b", "a\\b", "./a", "a/../b", "a/b/../../c", ""}) {
    EXPECT_TRUE(entry_name_contained(good)) << good;
  }
  for (const char* bad : {"/a", "\\a", "..", "../a", "a/../../b", "C:a", "c:/a", "z:\\a", "a:b", "\\\\server\\share",
                          "1:/x", "ab:c", "a/D:/x", "a\\D:x", "f.txt:s", "f.txt::$DATA"}) {
    EXPECT_FALSE(entry_name_contained(bad)) << bad;
  }
  EXPECT_FALSE(entry_name_contained(std::string("a\0b", 3)));
}

struct LimitCase {
  const char* label;
  std::vector<ZipItem> items;
  const char* refusal;  // nullptr: unpacked
};

class UnpackLimit : public ::testing::TestWithParam<LimitCase> {};

// Limits of 1000 bytes and 3 entries stand for the real ones, which only gigabytes would reach.
TEST_P(UnpackLimit, RefusesBeyondItAndLeavesNothing) {
  // Total bytes first, then entry count, going by the refusal texts below. Folder entries count,
  // so d/, d/a and d/b make exactly three.
  const UnpackLimits limits{1000, 3};
  const std::string zip = build_zip(GetParam().items);
  TempDir a, b;
  testing::write_file(a.path() / "in.zip", zip);
  const fs::path target_a = a.path() / "out", target_b = b.path() / "out";
  const Result<void> results[] = {extract_zip_file(a.path() / "in.zip", target_a, limits),
                                  extract_zip_bytes(testing::as_bytes(zip), target_b, limits)};
  for (const fs::path& target : {target_a, target_b}) {
    // Index 0 holds the file routine's result and 1 the in-memory one, matched to the target being
    // checked.
    const Result<void>& r = results[target == target_a ? 0 : 1];
    if (GetParam().refusal == nullptr) {
      EXPECT_TRUE(r) << target << ": " << r.error().detail;
      continue;
    }
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().kind, AppError::Kind::Message);
    EXPECT_NE(r.error().detail.find(GetParam().refusal), std::string::npos) << r.error().detail;
    EXPECT_NE(r.error().detail.find("请"), std::string::npos) << r.error().detail;
    // A limit refusal leaves no target at all, unlike a bad entry, so even the file written before
    // the bomb must be gone.
    EXPECT_FALSE(fs::exists(target)) << target << " holds what was unpacked before the refusal";
  }
}

// 600 plus 400 bytes is exactly 1000 and passes, while 401 tips it over. A stated size near 4 GiB
// is refused from the directory alone. The last case declares 10 bytes but inflates 1 MiB of
// zeros, so the refusal must come while inflating.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackLimit,
    ::testing::Values(
        LimitCase{"entries_at_the_limit", {{.name = "d/"}, {.name = "d/a", .data = "1"}, {.name = "d/b"}}, nullptr},
        LimitCase{"one_entry_more",
                  {{.name = "d/"}, {.name = "d/a", .data = "1"}, {.name = "d/b"}, {.name = "d/c"}},
                  "超过了 3 个的上限"},
        LimitCase{"bytes_at_the_limit",
                  {{.name = "a", .data = std::string(600, 'a')}, {.name = "b", .data = std::string(400, 'b')}},
                  nullptr},
        LimitCase{"one_byte_more",
                  {{.name = "a", .data = std::string(600, 'a')}, {.name = "b", .data = std::string(401, 'b')}},
                  "超过 1000 字节 的上限"},
        LimitCase{"stated_beyond_what_the_data_holds",
                  {{.name = "a", .data = "x", .size = 0xFFFFFFF0u}},
                  "超过 1000 字节 的上限"},
        // What the directory states fits; the data inflates to far more before its end shows it lied.
        LimitCase{"data_beyond_its_stated_size",
                  {{.name = "first", .data = "written before the bomb"},
                   {.name = "bomb",
                    .data = testing::raw_deflate(std::string(1 << 20, '\0')),
                    .method = 8,
                    .crc = 0,
                    .size = 10}},
                  "比它自己声明的大小更大"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A lexical comparison after normalising '.' and '..'. A sibling sharing the prefix (/t/outer) and
// any relative path are outside. On Windows drive and case are compared without regard to case,
// and a drive-relative path such as D:evil.exe is outside. Elsewhere case matters.
TEST(Unpack, PathLiesInside) {
  struct Case {
    const char* folder;
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/t/out", "/t/out/a", true},
      {"/t/out", "/t/out", true},
      {"/t/out/", "/t/out/a/b", true},
      {"/t/out", "/t/out/a/../b", true},
      {"/t/out", "/t/out/./a", true},
      {"/t/out", "/t/out/../x", false},
      {"/t/out", "/t/out/a/../../x", false},
      {"/t/out", "/t/outer/x", false},
      {"/t/out", "/t", false},
      {"/t/out", "x", false},
#ifdef _WIN32
      {"C:/t/out", "c:/T/OUT/a", true},
      {"C:\\t\\out", "C:/t/out/a", true},
      {"C:/t/out", "D:evil.exe", false},
      {"C:/t/out", "C:evil.exe", false},
      {"C:/t/out", "D:/t/out/a", false},
#else
      {"/t/out", "/t/OUT/a", false},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(path_lies_inside(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}

// Whatever an archive's names say, nothing lands outside the target, and no link is made.
TEST(Unpack, ZipSlipCorpusStaysInside) {
  // Climbing, rooted, drive, UNC, stream and NUL-cut names, plus symlink entries (mode 0120777),
  // each followed by an entry that would be written through that link.
  const std::vector<ZipItem> corpus = {
      {.name = "../evil"},
      {.name = "../../../../../../../../tmp/evil"},
      {.name = "..\\..\\evil"},
      {.name = "/tmp/evil"},
      {.name = "\\tmp\\evil"},
      {.name = "C:\\evil"},
      {.name = "C:/Windows/evil"},
      {.name = "c:evil"},
      {.name = "skill/D:/evil"},
      {.name = "skill/evil:stream"},
      {.name = "\\\\?\\C:\\evil"},
      {.name = "\\\\server\\share\\evil"},
      {.name = "a/../../evil"},
      {.name = "a/b/../../../evil"},
      {.name = "./../evil"},
      {.name = "a/./../../evil"},
      {.name = "..//evil"},
      {.name = "a\\..\\..\\evil"},
      {.name = "skill/../../evil"},
      {.name = "skill/../evil"},
      {.name = std::string("ok\0/../../evil", 14)},
      {.name = "../"},
      {.name = "link", .data = "../..", .unix_mode = 0120777},
      {.name = "link/evil"},
      {.name = "abs", .data = "/tmp", .unix_mode = 0120777},
      {.name = "abs/evil"},
      {.name = "skill/up", .data = "../../..", .unix_mode = 0120777},
      {.name = "skill/up/evil"},
  };
  // Only the archive and the folders t and t/deep may exist, everything else must lie under
  // t/deep, and no entry may be a symlink.
  auto check = [](const fs::path& sandbox) {
    for (const auto& e : fs::recursive_directory_iterator(sandbox)) {
      EXPECT_FALSE(e.is_symlink()) << e.path();
      const auto rel = e.path().lexically_relative(sandbox).generic_string();
      EXPECT_TRUE(rel == "in.zip" || rel == "t" || rel == "t/deep" || rel.starts_with("t/deep/")) << rel;
    }
  };
  // Each name alone, and all of them in one archive.
  std::vector<std::vector<ZipItem>> runs;
  // Each hostile item follows skill/x, giving the bytes routine a candidate top folder. The final
  // run puts the whole corpus in one archive.
  for (const auto& item : corpus) runs.push_back({{.name = "skill/x"}, item});
  runs.push_back(corpus);
  for (const auto& items : runs) {
    const std::string zip = build_zip(items);
    TempDir a, b;
    // Results are discarded because some runs fail; only what landed on disk is checked.
    testing::write_file(a.path() / "in.zip", zip);
    (void)extract_zip_file(a.path() / "in.zip", a.path() / "t/deep");
    (void)extract_zip_bytes(testing::as_bytes(zip), b.path() / "t/deep");
    check(a.path());
    check(b.path());
  }
}

}  // namespace
}  // namespace quillfen::install
