/*
 * Drives the skill commands (list_skills, apply_skill, list_applied_skills, remove_skill) through
 * the fixture's run, start and error_of against a gateway that serves a catalogue document and
 * archives. The tests check the reply text, the folders unpacked under the skills directory and
 * the applied-skills record file. Each test shapes the gateway first with serve_catalogue,
 * serve_skill, serve_archive or an injected fault. Some wrap a call in a ScopedClock or
 * RenameFault that holds only for its scope. Later tests seed leftover folders of the form
 * .<id>.old.quillfen-<suffix> or .<id>.new.quillfen-<suffix> to see how the next command tidies
 * them, and the concurrency tests overlap calls and then check that folders and records still
 * agree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "integration/install/skill_fixture.h"
#include "platform/clock.h"
#include "support/rename_fault.h"
#include "support/text.h"

namespace quillfen::testing {
namespace {

// The names directly in `dir`; empty when it is missing.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overload leaves the iterator at its end instead of throwing when the folder
  // cannot be opened, which is how a missing folder gives an empty set; the error itself is never
  // looked at.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(text::path_text(e.path().filename()));
  return out;
}

// The platform clock's reading at the Unix epoch; fixed_clock's arithmetic shows its scale is
// 10,000,000 ticks a second.
constexpr std::uint64_t kUnixEpochFiletime = 116444736000000000u;
// 2024-01-02 03:04:05 UTC and a bit.
constexpr std::int64_t kFixedSecs = 1704164645;
// Adds 1,234,567 ticks past kFixedSecs, about 0.12 s. The expected record says applied_at is
// exactly kFixedSecs, so the sub-second part must not carry into the whole seconds.
std::uint64_t fixed_clock() { return kUnixEpochFiletime + kFixedSecs * 10'000'000u + 1234567; }
// One tick before the Unix epoch, which gives a negative Unix time; AClockBefore1970GivesZero
// expects it clamped to 0 rather than kept negative or wrapped.
std::uint64_t clock_before_1970() { return kUnixEpochFiletime - 1; }

using SkillCatalogueTest = SkillsTest;

// A valid document yields the files list cut down to name, version and description, with missing
// strings given as empty and size dropped. Anything else gives one and the same error: a missing
// or mistyped field, a null, a duplicated key, trailing text, non-JSON, an empty body or a
// top-level list.
TEST_F(SkillCatalogueTest, ListSkillsReadsTheDocumentStrictly) {
  // A failed reply is the error text JSON-encoded, hence the surrounding quotes, and the text
  // names the catalogue's address.
  const std::string invalid = "\"New API 返回错误: " + manifest_url() + " 返回的不是有效清单 JSON\"";
  const struct {
    const char* what;
    std::string body;
    std::string reply;  // the reply text, success or failure
  } cases[] = {
      {"entries in order, unknown keys ignored",
       R"( {"files":[{"name":"b.zip","version":"2","description":"B","size":9},{"name":"a.zip"}],"x":1} )",
       R"([{"name":"b.zip","version":"2","description":"B"},{"name":"a.zip","version":"","description":""}])"},
      {"empty catalogue", R"({"files":[]})", "[]"},
      {"missing files", R"({"skills":[]})", invalid},
      {"files not a list", R"({"files":{}})", invalid},
      {"an entry without name", R"({"files":[{"name":"a.zip"},{"version":"1"}]})", invalid},
      {"name null", R"({"files":[{"name":null}]})", invalid},
      {"version a number", R"({"files":[{"name":"a.zip","version":1}]})", invalid},
      {"description null", R"({"files":[{"name":"a.zip","description":null}]})", invalid},
      {"a key given twice", R"({"files":[{"name":"a.zip","name":"b.zip"}]})", invalid},
      {"files given twice", R"({"files":[],"files":[]})", invalid},
      {"trailing text", R"({"files":[]} x)", invalid},
      {"not JSON", "<html>busy</html>", invalid},
      {"empty body", "", invalid},
      {"a list instead of an object", R"([[]])", invalid},
  };
  for (const auto& c : cases) {
    serve_catalogue(c.body);
    // The whole reply text is compared, so key order and the absence of unknown keys matter.
    EXPECT_EQ(run("list_skills").json, c.reply) << c.what;
  }
}

// A non-success status for the catalogue or an archive becomes an error that carries the code, the
// reason phrase and the full address. Transport failures get the network-error prefix instead.
TEST_F(SkillCatalogueTest, FailedRequestsNameStatusAndAddress) {
  // Nothing in the resource folder yet: the gateway answers 404.
  const std::string catalogue_404 = "New API 返回错误: 拉取 skill 清单失败 HTTP 404 Not Found：" + manifest_url();
  EXPECT_EQ(error_of("list_skills"), catalogue_404);
  // apply_skill reads the catalogue first, so a missing catalogue fails it with the catalogue's
  // error and never reaches the archive.
  EXPECT_EQ(error_of("apply_skill", {{"name", "tools.zip"}}), catalogue_404);
  // 599 has no standard reason phrase, so the text carries the placeholder shown below.
  gw.inject("GET", kManifestPath, testgw::Fault::reply(599, "{}"));
  EXPECT_EQ(error_of("list_skills"),
            "New API 返回错误: 拉取 skill 清单失败 HTTP 599 <unknown status code>：" + manifest_url());
  gw.inject("GET", kManifestPath, testgw::Fault::dropped());
  // A dropped connection has no status; only the prefix is fixed, and the rest comes from the HTTP
  // layer.
  EXPECT_TRUE(error_of("list_skills").starts_with("网络请求失败: "));

  // The archive's name goes into the address as one percent-encoded segment.
  const std::string name = "my skill+1.zip";
  serve_catalogue(json::array({{{"name", name}}}));
  const std::string archive_404 =
      "New API 返回错误: 下载失败 HTTP 404 Not Found：" + gw.base_url() + "/resources/skills/my%20skill%2B1.zip";
  EXPECT_EQ(error_of("apply_skill", {{"name", name}}), archive_404);
  // Its status is judged before the body is read, so a broken body does not hide it.
  testgw::Fault broken = testgw::Fault::dropped();
  // The drop is kept, but a 404 status line goes out before it.
  broken.status = 404;
  gw.inject("GET", "/resources/skills/" + name, broken);
  EXPECT_EQ(error_of("apply_skill", {{"name", name}}), archive_404);
  serve_skill(name, "x");
  gw.inject("GET", "/resources/skills/" + name, testgw::Fault::dropped());
  // Even once the archive exists, a dropped transfer is still a network error.
  EXPECT_TRUE(error_of("apply_skill", {{"name", name}}).starts_with("网络请求失败: "));
  // None of these failed downloads creates the skills folder or the record file.
  EXPECT_FALSE(std::filesystem::exists(skills_dir()));
  EXPECT_FALSE(std::filesystem::exists(applied_file()));
}

// The lookup is exact and case-sensitive: 'Tools.zip' and 'tools' both miss. When two entries
// share a name, the first one (version 1) wins, and an entry without a version reports an empty
// one.
TEST_F(SkillCatalogueTest, ApplyFindsTheFirstEntryOfExactlyThatName) {
  serve_catalogue(json::array(
      {{{"name", "tools.zip"}, {"version", "1"}}, {{"name", "tools.zip"}, {"version", "2"}}, {{"name", "bare.zip"}}}));
  serve_skill("tools.zip", "tools");
  serve_skill("bare.zip", "bare");

  EXPECT_EQ(error_of("apply_skill", {{"name", "Tools.zip"}}), "清单中没有: Tools.zip");
  EXPECT_EQ(error_of("apply_skill", {{"name", "tools"}}), "清单中没有: tools");
  // A name that is not in the catalogue fails before any archive is requested.
  EXPECT_TRUE(archive_requests().empty());

  Outcome out = run("apply_skill", {{"name", "tools.zip"}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["version"], "1");
  out = run("apply_skill", {{"name", "bare.zip"}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["version"], "");
  // No request made for skills carries an Authorization header.
  for (const auto& r : gw.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
}

// Unpacks into <home>/.codex/skills/<id>, creating .codex when it is missing. The reply is the
// record that was appended: id, catalogue name, version, folder and the clock in whole Unix
// seconds.
TEST_F(SkillsTest, ApplyUnpacksUnderTheCodexHomeAndRecordsIt) {
  platform::ScopedClock clock(fixed_clock);
  serve_catalogue(json::array({{{"name", "tools.zip"}, {"version", "1.2"}, {"description", "d"}}}));
  serve_archive("tools.zip", libzip_archive({{"README.md", "top"}, {"tools/", ""}, {"tools/SKILL.md", "skill"}}));
  ASSERT_FALSE(std::filesystem::exists(home.home() / ".codex"));

  const Outcome out = run("apply_skill", {{"name", "tools.zip"}});
  ASSERT_TRUE(out.ok) << out.json;
  const std::string dir = (skills_dir() / "tools").string();
  // dump() JSON-encodes the folder path, so backslashes in a Windows path are escaped the same way
  // the reply escapes them.
  const std::string record = R"({"id":"tools","name":"tools.zip","version":"1.2","dir":)" + json(dir).dump() +
                             R"(,"applied_at":)" + std::to_string(kFixedSecs) + "}";
  EXPECT_EQ(out.json, record);
  // The shared top folder is gone, the top-level README stays at the top.
  EXPECT_EQ(contents_under(skills_dir()),
            (std::map<std::string, std::string>{{"tools/README.md", "top"}, {"tools/SKILL.md", "skill"}}));
  // The stored record comes back unchanged, so the list is the apply reply inside a one-element
  // array.
  EXPECT_EQ(run("list_applied_skills").json, "[" + record + "]");
}

// Each catalogue name is applied in turn. The id is the last path part, after '/', '\' or a drive
// prefix, with one trailing extension taken off; for example "dir\z.tar.gz" gives "z.tar". Names
// whose id would not be a plain, portable folder name are refused before any download.
TEST_F(SkillsTest, SkillIdsAndTheNamesThatAreRefused) {
  const struct {
    std::string name;
    std::string id;  // empty: refused
  } cases[] = {
      {"tools.zip", "tools"},
      {"a.b.zip", "a.b"},
      {"notes", "notes"},
      {".hidden", ".hidden"},
      {"pack/x.zip", "x"},
      {"dir\\z.tar.gz", "z.tar"},
      {"C:y.zip", "y"},
      {"trail/", "trail"},
      {"..", ""},
      {"", ""},
      {"a/..", ""},
      {"..x", ""},
      {"C:", ""},
      {"/", ""},
      {"odd:name.zip", ""},
      {std::string("\0x.zip", 6), ""},
      // On Windows these name the folder of "keep" or a device.
      {"keep..zip", ""},
      {"keep .zip", ""},
      {"CON.zip", ""},
      {"nul.txt.zip", ""},
      {"com1.zip", ""},
      {"a\x01.zip", ""},
      {"a?.zip", ""},
      // The form of the commands' own temporaries.
      {".keep.old.quillfen-Ab12cd.zip", ""},
  };
  json files = json::array();
  // All the names go into one catalogue, so that each apply finds its own entry.
  for (const auto& c : cases) files.push_back({{"name", c.name}});
  serve_catalogue(files);
  // An existing folder that the refused 'keep..zip' and 'keep .zip' would reach on Windows; it
  // must be untouched at the end.
  write_file(skills_dir() / "keep" / "file", "kept");

  for (const auto& c : cases) {
    const std::string shown = json(c.name).dump();
    // Clearing the log makes archive_requests() show only this case's downloads.
    gw.clear_log();
    // The archive's SKILL.md holds the catalogue name, so the check below proves which archive
    // landed in which folder.
    serve_skill(c.name, c.name);
    const Outcome out = run("apply_skill", {{"name", c.name}});
    if (c.id.empty()) {
      EXPECT_FALSE(out.ok) << shown << " replied " << out.json;
      // A refusal comes before the archive is fetched.
      EXPECT_TRUE(archive_requests().empty()) << shown;
    } else {
      ASSERT_TRUE(out.ok) << shown << ": " << out.json;
      EXPECT_EQ(out.value()["id"], c.id) << shown;
      EXPECT_EQ(read_file(skills_dir() / c.id / "SKILL.md"), c.name) << shown;
    }
  }
  EXPECT_EQ(read_file(skills_dir() / "keep" / "file"), "kept");
  json ids = json::array();
  for (const auto& c : cases) {
    if (!c.id.empty()) ids.push_back(c.id);
  }
  json applied_ids = json::array();
  for (const auto& r : applied()) applied_ids.push_back(r["id"]);
  // Records keep the order of application, and the accepted ids are all distinct, so the list
  // equals the accepted ids in table order.
  EXPECT_EQ(applied_ids, ids);
}

// Every id here is rejected: '.', '..', separators, colons, embedded NULs, trailing dots or
// spaces, device names, wildcard and control characters, and the commands' own temporary form. The
// files are then checked to be untouched.
TEST_F(SkillsTest, RemoveRefusesIdsThatAreNotPlainFolderNames) {
  write_file(skills_dir() / "keep" / "file", "kept");
  write_file(skills_dir() / "file", "beside");
  // The record file is compared byte for byte afterwards, so a refused removal must not even
  // rewrite it.
  const std::string before = R"([{"id":"keep","name":"keep.zip","version":"","dir":"d","applied_at":1}])";
  write_file(applied_file(), before);
  // A folder of the temporary form; a removal given that exact name must not treat it as a skill.
  write_file(skills_dir() / ".keep.old.quillfen-Ab12cd" / "file", "aside");
  for (const std::string& id : std::vector<std::string>{
           "..", ".", "", "keep/..", "a/b", "a\\b", "c:", "keep:x", std::string("\0", 1), std::string("\0keep", 5),
           "keep.", "keep ", "keep. .", "...", "NUL", "com1.txt", "keep\x1f", "keep*", ".keep.old.quillfen-Ab12cd"}) {
    const Outcome out = run("remove_skill", {{"id", id}});
    EXPECT_FALSE(out.ok) << json(id).dump();
  }
  EXPECT_EQ(read_file(skills_dir() / "keep" / "file"), "kept");
  EXPECT_EQ(read_file(skills_dir() / "file"), "beside");
  EXPECT_EQ(read_file(skills_dir() / ".keep.old.quillfen-Ab12cd" / "file"), "aside");
  EXPECT_EQ(read_file(applied_file()), before);
}

// A second apply of a.zip replaces the whole folder instead of merging into it, so old.txt and
// sub/ from version 1 are gone. Its record is taken out and appended again, so it now follows b.
TEST_F(SkillsTest, ReapplyingReplacesTheFolderAndMovesTheRecordToTheEnd) {
  serve_catalogue(json::array({{{"name", "a.zip"}, {"version", "1"}}, {{"name", "b.zip"}}}));
  serve_archive("a.zip", libzip_archive({{"SKILL.md", "v1"}, {"old.txt", "old"}, {"sub/x", "x"}}));
  serve_skill("b.zip", "b");
  ASSERT_TRUE(run("apply_skill", {{"name", "a.zip"}}).ok);
  ASSERT_TRUE(run("apply_skill", {{"name", "b.zip"}}).ok);

  // The new record takes its version, 2, from this catalogue.
  serve_catalogue(json::array({{{"name", "a.zip"}, {"version", "2"}}, {{"name", "b.zip"}}}));
  serve_skill("a.zip", "v2");
  ASSERT_TRUE(run("apply_skill", {{"name", "a.zip"}}).ok);

  EXPECT_EQ(contents_under(skills_dir() / "a"), (std::map<std::string, std::string>{{"SKILL.md", "v2"}}));
  const json list = applied();
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["id"], "b");
  EXPECT_EQ(list[1]["id"], "a");
  EXPECT_EQ(list[1]["version"], "2");
}

// Removing an unknown id still succeeds with null and writes the record file, an empty list when
// none existed. Because the record file lives outside .codex, the Codex home is not created.
TEST_F(SkillsTest, RemoveDeletesFolderAndRecordAndWritesTheListEvenWhenUnknown) {
  EXPECT_EQ(run("remove_skill", {{"id", "nothing"}}).json, "null");
  EXPECT_EQ(read_file(applied_file()), "[]");
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".codex"));  // not created for a removal

  serve_catalogue(json::array({{{"name", "a.zip"}}, {{"name", "b.zip"}}}));
  serve_skill("a.zip", "a");
  serve_skill("b.zip", "b");
  ASSERT_TRUE(run("apply_skill", {{"name", "a.zip"}}).ok);
  ASSERT_TRUE(run("apply_skill", {{"name", "b.zip"}}).ok);
  EXPECT_EQ(run("remove_skill", {{"id", "a"}}).json, "null");
  EXPECT_FALSE(std::filesystem::exists(skills_dir() / "a"));
  EXPECT_TRUE(std::filesystem::exists(skills_dir() / "b" / "SKILL.md"));
  const json list = applied();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "b");
}

#ifdef _WIN32
// Chosen per platform: the tests below expect ids to match regardless of letter case only on
// Windows.
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

// Ids that differ only in letter case name one folder where the file system ignores case: there
// they are one skill, so that no record is left naming a folder another record's removal deleted.
TEST_F(SkillsTest, IdsCompareAsTheFileSystemComparesNames) {
  serve_catalogue(json::array({{{"name", "Tools.zip"}}, {{"name", "tools.zip"}}}));
  serve_skill("Tools.zip", "upper");
  serve_skill("tools.zip", "lower");
  // The lowercase name is applied first and 'Tools.zip' second. Where case is ignored, the second
  // apply replaces the first, so the one record and folder carry the later spelling 'Tools' and
  // the content of the upper-case archive.
  ASSERT_TRUE(run("apply_skill", {{"name", "tools.zip"}}).ok);
  ASSERT_TRUE(run("apply_skill", {{"name", "Tools.zip"}}).ok);
  std::set<std::string> ids;
  for (const auto& r : applied()) ids.insert(r["id"].get<std::string>());
  if (kNamesIgnoreCase) {
    EXPECT_EQ(ids, std::set<std::string>{"Tools"});
    EXPECT_EQ(names_in(skills_dir()), std::set<std::string>{"Tools"});
    // Reading through the lowercase path works there only because the file system ignores case.
    EXPECT_EQ(read_file(skills_dir() / "tools" / "SKILL.md"), "upper");
  } else {
    EXPECT_EQ(ids, (std::set<std::string>{"Tools", "tools"}));
  }

  // 'TOOLS' matches no id exactly. Only where case is ignored does it remove the skill and its
  // folder; elsewhere both records and both folders stay.
  EXPECT_EQ(run("remove_skill", {{"id", "TOOLS"}}).json, "null");
  ids.clear();
  for (const auto& r : applied()) ids.insert(r["id"].get<std::string>());
  if (kNamesIgnoreCase) {
    EXPECT_EQ(ids, std::set<std::string>{});
    EXPECT_EQ(names_in(skills_dir()), std::set<std::string>{});
  } else {
    EXPECT_EQ(ids, (std::set<std::string>{"Tools", "tools"}));
    EXPECT_EQ(names_in(skills_dir()), (std::set<std::string>{"Tools", "tools"}));
  }
}

// A folder moved aside under another spelling of its recorded id is still that skill's.
TEST_F(SkillsTest, AFolderMovedAsideUnderAnotherSpellingOfItsIdGoesBack) {
  // The record spells the id 'tools' while the leftover says 'Tools'; applying an unrelated skill
  // runs the tidy-up that decides what happens to the leftover.
  write_file(applied_file(), R"([{"id":"tools","name":"tools.zip","version":"","dir":"d","applied_at":1}])");
  write_file(skills_dir() / ".Tools.old.quillfen-Ab12cd" / "SKILL.md", "kept");
  serve_catalogue(json::array({{{"name", "z.zip"}}}));
  serve_skill("z.zip", "z");
  ASSERT_TRUE(run("apply_skill", {{"name", "z.zip"}}).ok);
  // Where case is ignored, the leftover belongs to the recorded skill and goes back under the
  // spelling it had. Elsewhere it matches no record and is deleted.
  if (kNamesIgnoreCase) {
    EXPECT_EQ(contents_under(skills_dir()),
              (std::map<std::string, std::string>{{"Tools/SKILL.md", "kept"}, {"z/SKILL.md", "z"}}));
  } else {
    EXPECT_EQ(contents_under(skills_dir()), (std::map<std::string, std::string>{{"z/SKILL.md", "z"}}));
  }
}

// After a good version 1 install, each failing reinstall must leave the folder contents, the names
// in the skills folder and the record file exactly as before. The failure may come while opening
// the archive, part way through unpacking, during the folder swap or while saving the record.
TEST_F(SkillsTest, WhatSurvivesAFailedApply) {
  serve_catalogue(json::array({{{"name", "a.zip"}, {"version", "1"}}}));
  serve_archive("a.zip", libzip_archive({{"SKILL.md", "v1"}, {"sub/old.txt", "old"}}));
  ASSERT_TRUE(run("apply_skill", {{"name", "a.zip"}}).ok);
  const auto before = contents_under(skills_dir());
  const std::string records = read_file(applied_file());
  serve_catalogue(json::array({{{"name", "a.zip"}, {"version", "2"}}}));
  const std::string v2 = libzip_archive({{"SKILL.md", "v2"}});

  const struct {
    const char* what;
    std::string archive;
    std::optional<std::string> fault;  // the name whose first rename fails
    std::string error;                 // how the error starts
  } cases[] = {
      {"not an archive", "not a zip archive", std::nullopt, "zip 打开失败: "},
      {"an entry that fails its checksum after one was written",
       build_zip({{.name = "SKILL.md", .data = "v2"}, {.name = "b.txt", .data = "b", .crc = 1u}}), std::nullopt,
       "IO 错误: "},
      {"the new folder cannot be put in place", v2, "a", "IO 错误: 无法替换 skill 文件夹 "},
      {"the record cannot be saved", v2, "applied.json", "IO 错误: "},
  };
  for (const auto& c : cases) {
    serve_archive("a.zip", c.archive);
    std::optional<RenameFault> fault;
    if (c.fault) fault.emplace(*c.fault, 5, 1);
    const std::string error = error_of("apply_skill", {{"name", "a.zip"}});
    // The fault is lifted before the checks, so they and the next case run with working renames.
    fault.reset();
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
    EXPECT_EQ(contents_under(skills_dir()), before) << c.what;
    // Only 'a' may remain: no .new folder from unpacking and no .old folder from the swap.
    EXPECT_EQ(names_in(skills_dir()), std::set<std::string>{"a"}) << c.what << ": a temporary was left";
    EXPECT_EQ(read_file(applied_file()), records) << c.what;
  }

  // A Codex home that cannot be created.
  std::filesystem::remove_all(home.home() / ".codex");
  // A plain file where the .codex folder belongs makes creating that folder fail.
  write_file(home.home() / ".codex", "in the way");
  EXPECT_TRUE(error_of("apply_skill", {{"name", "a.zip"}}).starts_with("IO 错误: "));
  // The failed apply must neither replace nor delete the file in the way.
  EXPECT_EQ(read_file(home.home() / ".codex"), "in the way");
  EXPECT_EQ(read_file(applied_file()), records);
}

TEST_F(SkillsTest, ArchivesBeyondTheLimitsAreRefusedAndLeaveNothing) {
  // 64 << 20 is 67,108,864 bytes, the 64 MiB named in the expected text.
  constexpr std::uint64_t kDownloadLimit = 64ull << 20;
  std::vector<ZipItem> many;
  // i runs from 0 to 10,000 inclusive, which makes 10,001 entries, one more than the limit in the
  // message.
  for (int i = 0; i <= 10'000; ++i) many.push_back({.name = "f" + std::to_string(i)});
  const struct {
    const char* label;
    std::function<void(testgw::Resource&)> serve;
    const char* says;
  } cases[] = {
      {"announced larger than the download limit", [](testgw::Resource& r) { r.stated_length = kDownloadLimit + 1; },
       "skill 压缩包超过 64 MiB 的上限"},
      {"a body without end", [](testgw::Resource& r) { r.endless = true; }, "skill 压缩包超过 64 MiB 的上限"},
      {"unpacking to more than the unpack limit",
       [](testgw::Resource& r) { r.bytes = build_zip({{.name = "SKILL.md", .data = "x", .size = 300u << 20}}); },
       "超过 256 MiB 的上限"},
      {"more entries than the limit", [&](testgw::Resource& r) { r.bytes = build_zip(many); }, "超过了 10000 个的上限"},
  };
  serve_catalogue(json::array({{{"name", "big.zip"}}}));
  for (const auto& c : cases) {
    gw.with_state([&](testgw::State& s) {
      testgw::Resource r{.bytes = libzip_archive({{"SKILL.md", "small"}})};
      // Each case changes one thing. It may state a length one byte over 64 MiB, send a body
      // without end, declare an entry of 300 << 20 bytes (300 MiB against the 256 MiB limit), or
      // carry 10,001 entries.
      c.serve(r);
      s.resources["/resources/skills/big.zip"] = r;
    });
    const std::string error = error_of("apply_skill", {{"name", "big.zip"}});
    EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
    // Every limit error also asks the user to contact the gateway administrator.
    EXPECT_NE(error.find("请联系网关管理员"), std::string::npos) << c.label << ": " << error;
    EXPECT_FALSE(std::filesystem::exists(skills_dir() / "big")) << c.label;
    // An earlier case may or may not have created the record file, so either no file or an empty
    // list passes.
    EXPECT_TRUE(!std::filesystem::exists(applied_file()) || applied().empty()) << c.label;
  }
}

TEST_F(SkillsTest, WhatAnInterruptedCommandLeftIsTidiedByTheNext) {
  // Only 'a' and 'd' are recorded. Whether an id is recorded, and whether its live folder exists,
  // decides each leftover below.
  write_file(applied_file(), R"([{"id":"a","name":"a.zip","version":"","dir":"d","applied_at":1},)"
                             R"({"id":"d","name":"d.zip","version":"","dir":"d","applied_at":1}])");
  // Moved aside and not yet replaced, still recorded: goes back.
  write_file(skills_dir() / ".a.old.quillfen-Ab12cd" / "SKILL.md", "a");
  // Half unpacked: goes.
  write_file(skills_dir() / ".b.new.quillfen-Ab12cd" / "part", "half");
  // Moved aside by a removal that reached its record change: goes.
  write_file(skills_dir() / ".c.old.quillfen-Ab12cd" / "SKILL.md", "c");
  // Replaced, and the new folder in place: the old one goes.
  write_file(skills_dir() / "d" / "SKILL.md", "new d");
  write_file(skills_dir() / ".d.old.quillfen-Ab12cd" / "SKILL.md", "old d");
  // Not of the commands' form: kept.
  write_file(skills_dir() / ".hidden" / "x", "kept");
  // A file rather than a folder, and without .old or .new, so it does not have the commands' form.
  write_file(skills_dir() / ".e.quillfen-Ab12cd", "kept");

  serve_catalogue(json::array({{{"name", "z.zip"}}}));
  serve_skill("z.zip", "z");
  ASSERT_TRUE(run("apply_skill", {{"name", "z.zip"}}).ok);
  EXPECT_EQ(contents_under(skills_dir()), (std::map<std::string, std::string>{{".e.quillfen-Ab12cd", "kept"},
                                                                              {".hidden/x", "kept"},
                                                                              {"a/SKILL.md", "a"},
                                                                              {"d/SKILL.md", "new d"},
                                                                              {"z/SKILL.md", "z"}}));
  // This checks the top-level entries themselves, not only the files inside them.
  EXPECT_EQ(names_in(skills_dir()), (std::set<std::string>{".e.quillfen-Ab12cd", ".hidden", "a", "d", "z"}));
}

TEST_F(SkillsTest, AFolderPathThatIsNotUtf8IsRecordedWithReplacementCharacters) {
  // The profile folder is moved to one whose name is not valid UTF-8. Apply still works on disk,
  // and the recorded dir puts U+FFFD in place of the bad part.
  const auto profile = home.root() / testing::unshowable_name("pro", "file");
  std::error_code made;
  std::filesystem::create_directories(profile, made);
  // Skips where the file system refuses such a name.
  if (made) GTEST_SKIP() << "the file system holds no such name: " << made.message();
  home.move(platform::KnownFolder::Profile, profile);
  serve_catalogue(json::array({{{"name", "a.zip"}}}));
  serve_skill("a.zip", "a");
  const Outcome out = run("apply_skill", {{"name", "a.zip"}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["dir"],
            text::path_text(home.root() / text::to_path("pro\uFFFDfile") / ".codex" / "skills" / "a"));
  EXPECT_TRUE(std::filesystem::exists(profile / ".codex" / "skills" / "a" / "SKILL.md"));
  // The stored record and the reply carry the same replaced text.
  EXPECT_EQ(applied()[0]["dir"], out.value()["dir"]);
}

TEST_F(SkillsTest, AClockBefore1970GivesZero) {
  platform::ScopedClock clock(clock_before_1970);
  serve_catalogue(json::array({{{"name", "a.zip"}}}));
  serve_skill("a.zip", "a");
  const Outcome out = run("apply_skill", {{"name", "a.zip"}});
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["applied_at"], 0);
}

TEST_F(SkillsTest, OverlappingApplyAndRemoveCallsLoseNoChange) {
  // Ten skills applied first; then ten more applied while the first ten are removed, all at once.
  json files = json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "s" + std::to_string(i) + ".zip";
    files.push_back({{"name", name}});
    serve_skill(name, name);
  }
  serve_catalogue(files);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run("apply_skill", {{"name", "s" + std::to_string(i) + ".zip"}}).ok);

  // start returns a future. Applies and removes alternate, so their updates to the one record file
  // race.
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(start("apply_skill", {{"name", "s" + std::to_string(i + 10) + ".zip"}}));
    calls.push_back(start("remove_skill", {{"id", "s" + std::to_string(i)}}));
  }
  for (auto& c : calls) {
    const Outcome out = c.get();
    EXPECT_TRUE(out.ok) << out.json;
  }

  std::set<std::string> ids;
  for (const auto& r : applied()) ids.insert(r["id"].get<std::string>());
  std::set<std::string> expected;
  for (int i = 10; i < 20; ++i) expected.insert("s" + std::to_string(i));
  EXPECT_EQ(ids, expected);
  // The set alone would hide a record written twice; the size rules that out.
  EXPECT_EQ(applied().size(), 10u);
}

// Runs 25 rounds of a simultaneous apply and remove of 'a'. Either order may win, but the folder
// must be whole and must agree with the record.
TEST_F(SkillsTest, ApplyAndRemoveOfOneIdNeverInterleave) {
  serve_catalogue(json::array({{{"name", "a.zip"}}}));
  // Files in separate subfolders make a partial unpack or delete show up in the contents.
  serve_archive("a.zip", libzip_archive({{"SKILL.md", "a"}, {"p/x", "x"}, {"q/y", "y"}}));
  const std::map<std::string, std::string> whole{{"SKILL.md", "a"}, {"p/x", "x"}, {"q/y", "y"}};
  for (int round = 0; round < 25; ++round) {
    auto apply = start("apply_skill", {{"name", "a.zip"}});
    auto remove = start("remove_skill", {{"id", "a"}});
    const Outcome applied_out = apply.get();
    const Outcome removed_out = remove.get();
    EXPECT_TRUE(applied_out.ok) << round << ": " << applied_out.json;
    EXPECT_TRUE(removed_out.ok) << round << ": " << removed_out.json;
    // Whichever went last, folder and record agree, and the folder is whole.
    const bool recorded = !applied().empty();
    const std::map<std::string, std::string> contents = recorded ? whole : std::map<std::string, std::string>{};
    EXPECT_EQ(contents_under(skills_dir() / "a"), contents) << round;
    const std::set<std::string> names = recorded ? std::set<std::string>{"a"} : std::set<std::string>{};
    // No temporary may remain after any round.
    EXPECT_EQ(names_in(skills_dir()), names) << round;
  }
}

// While renames onto applied.json fail, both a removal and an apply must undo their folder
// changes. The record file keeps its old contents.
TEST_F(SkillsTest, AFailedSaveLeavesTheOldFileWhole) {
  serve_catalogue(json::array({{{"name", "a.zip"}}, {{"name", "b.zip"}}}));
  serve_skill("a.zip", "a");
  serve_skill("b.zip", "b");
  ASSERT_TRUE(run("apply_skill", {{"name", "a.zip"}}).ok);
  const std::string before = read_file(applied_file());

  {
    RenameFault fault("applied.json");
    // The removal puts the folder back; the apply takes its new folder away again.
    EXPECT_TRUE(error_of("remove_skill", {{"id", "a"}}).starts_with("IO 错误: "));
    EXPECT_EQ(read_file(skills_dir() / "a" / "SKILL.md"), "a");
    EXPECT_TRUE(error_of("apply_skill", {{"name", "b.zip"}}).starts_with("IO 错误: "));
    EXPECT_FALSE(std::filesystem::exists(skills_dir() / "b"));
  }
  EXPECT_EQ(read_file(applied_file()), before);
  EXPECT_EQ(names_in(skills_dir()), std::set<std::string>{"a"});
  // Only the record file and lock files may remain in the data folder; a temporary left by the
  // failed save would show up here.
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "applied.json" || name.ends_with(".lock")) << name << " left behind";
  }
  EXPECT_EQ(applied().size(), 1u);
}

}  // namespace
}  // namespace quillfen::testing
