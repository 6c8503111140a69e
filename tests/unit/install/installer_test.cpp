// Finding what to run in an unpacked package, listing it, and starting installers (against fake
// programs on PATH).
#include "install/installer.h"
#include "install/file_names.h"
#include "install/folder_walk.h"
#include "install/powershell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/harness.h"
#include "support/text.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::TempDir;

using testing::make_tree;

// Gives the found path relative to the root with forward slashes, or "(none)" when nothing was
// found, so each case can name its expectation as a plain string on any platform.
std::string found(const std::optional<fs::path>& p, const fs::path& root) {
  return p ? p->lexically_relative(root).generic_string() : "(none)";
}

// The extension is the lowercased text after the last dot of the final name component. A leading
// dot alone, as in ".msix", gives none, a trailing dot gives an empty one, and "dir.d/plain" shows
// that dots in parent folders are ignored.
TEST(PathExtension, LastDotOfTheFileNameInAnyCase) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Setup.EXE", "exe"},
      {"a.b.MsI", "msi"},
      {".msix", std::nullopt},
      {"README", std::nullopt},
      {"..", std::nullopt},
      {"name.", ""},
      {"..x", "x"},
      {"dir.d/plain", std::nullopt},
      {"pkg.AppxBundle", "appxbundle"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(path_extension(name), ext) << name;
  // A name that cannot be shown as text yields no extension at all, even though it has a dot.
  EXPECT_EQ(path_extension(testing::unshowable_name("bad.", "")), std::nullopt) << "an extension that is no text";
}

TEST(FindInTree, StorePackageFirstInWalkOrderAndInstallerByPriority) {
  struct Case {
    std::vector<std::string> tree;
    std::string msix, installer;
  };
  // These cases fix the priority. A script beats Setup.EXE, setup.exe and x.msi wherever it lies,
  // and setup.msi beats a root AppxBundle. Extensions match in any case, and a folder named
  // "folder.exe" is never taken.
  const Case cases[] = {
      {{"a/Setup.EXE", "b/c/install.cmd"}, "(none)", "b/c/install.cmd"},
      {{"sub/y.appx", "x.msix"}, "x.msix", "x.msix"},
      {{".msix", "notes.txt"}, "(none)", "(none)"},
      {{"deep/er/run.bat", "setup.exe", "tools/x.msi"}, "(none)", "deep/er/run.bat"},
      {{"Codex.AppxBundle", "setup.msi"}, "Codex.AppxBundle", "setup.msi"},
      {{"folder.exe/readme.txt"}, "(none)", "(none)"},
      {{}, "(none)", "(none)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_tree(dir.path(), c.tree);
    EXPECT_EQ(found(find_msix_package(dir.path()), dir.path()), c.msix) << c.tree.size();
    const auto installer = find_installer(dir.path());
    // An empty or matchless tree still succeeds with no result, so the search must not fail here.
    ASSERT_TRUE(installer) << installer.error().detail;
    EXPECT_EQ(found(*installer, dir.path()), c.installer);
  }
}

TEST(FindInTree, RootFilesComeBeforeAnySubFolder) {
  // Whatever order the folder is listed in, the root's own files are tested first.
  TempDir dir;
  make_tree(dir.path(), {"a/first.msix", "b/second.appx", "z.appxbundle", "c/d/third.msix"});
  // Both a/first.msix and c/d/third.msix would come first in name order, so only a search that
  // tests the root's own files first returns z.appxbundle.
  EXPECT_EQ(found(find_msix_package(dir.path()), dir.path()), "z.appxbundle");
}

TEST(FindInTree, SubFoldersAreWalkedAfterTheListingTheLastMetFirst) {
  TempDir dir;
  make_tree(dir.path(), {"one/in-one", "two/in-two", "three/in-three"});
  std::vector<std::string> met;
  // Every folder here is readable, so even the Fail policy must let the walk finish.
  ASSERT_TRUE(walk_tree(dir.path(), UnreadableFolders::Fail, [&](const WalkEntry& e) {
    met.push_back(e.path.filename().string());
    return WalkStep::Continue;
  }));
  // Six entries: the three folders plus the one file inside each.
  ASSERT_EQ(met.size(), 6U);
  // The root's listing first (three folders, in the file system's order), then their contents,
  // the folder met last first.
  const std::vector<std::string> folders(met.begin(), met.begin() + 3);
  std::vector<std::string> expected = folders;
  // Walking the recorded folders backwards gives the expected contents. For example, met one, two,
  // three yields in-three, in-two, in-one.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) expected.push_back("in-" + *it);
  EXPECT_EQ(met, expected);
}

// A regular file given as the root makes only find_installer report an Io error. The other two
// searches quietly give nothing.
TEST(FindInTree, AnUnlistableRootFailsOnlyTheInstallerSearch) {
  TempDir dir;
  const fs::path file = dir.path() / "not-a-folder";
  testing::write_file(file, "x");
  const auto installer = find_installer(file);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().kind, AppError::Kind::Io);
  EXPECT_FALSE(find_msix_package(file));
  EXPECT_TRUE(list_extracted_entries(file).empty());
}

TEST(ListExtractedEntries, RelativePathsFoldersMarkedAtMostFortyLines) {
  struct Case {
    int files;
    std::size_t lines;
    bool more;
  };
  // With 39 files there is no marker. Once 40 entries are listed, the marker line is appended even
  // if nothing remains, so 40 files already give 41 lines, and so do 120.
  for (const auto& c : {Case{0, 0, false}, Case{3, 3, false}, Case{39, 39, false}, Case{40, 41, true},
                        Case{41, 41, true}, Case{120, 41, true}}) {
    TempDir dir;
    for (int i = 0; i < c.files; ++i) testing::write_file(dir.path() / ("f" + std::to_string(i)), "x");
    const auto lines = list_extracted_entries(dir.path());
    ASSERT_EQ(lines.size(), c.lines) << c.files;
    // back() is only read on a non-empty list, where it is defined.
    if (c.lines > 0) {
      EXPECT_EQ(lines.back() == "…（更多略）", c.more) << c.files;
    }
  }
}

TEST(ListExtractedEntries, FolderLineBeforeItsContents) {
  // Folder lines end in "/", and nested names are joined with backslashes. Each folder's line
  // comes before its contents, so a/b/c.txt gives "a/", "a\b/", "a\b\c.txt", and an empty folder
  // still gets its own line.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"tools/run.txt"}, {"tools/", "tools\\run.txt"}},
      {{"a/b/c.txt"}, {"a/", "a\\b/", "a\\b\\c.txt"}},
      {{"empty/"}, {"empty/"}},
  };
  for (const auto& [tree, lines] : cases) {
    TempDir dir;
    make_tree(dir.path(), tree);
    EXPECT_EQ(list_extracted_entries(dir.path()), lines);
  }
}

TEST(PowerShellQuoting, EveryQuoteIsDoubledInsideOneLiteral) {
  // The path is wrapped in single quotes with each quote doubled inside. "$" and double quotes
  // stay as they are, because a single-quoted literal does not expand them.
  EXPECT_EQ(powershell_quoted("C:\\Users\\O'Brien\\x.msix"), "'C:\\Users\\O''Brien\\x.msix'");
  // Two quotes become six characters: the outer pair plus each doubled quote.
  EXPECT_EQ(powershell_quoted("''"), "''''''");
  // The typographic single quotes U+2018 and U+2019 are doubled just like the plain one.
  EXPECT_EQ(powershell_quoted("a\u2019b\u2018c"), "'a\u2019\u2019b\u2018\u2018c'");
  EXPECT_EQ(powershell_quoted("$env:x; \"y\""), "'$env:x; \"y\"'");
}

// SetUp puts programs named powershell, cmd and msiexec in place and records every ProcessSpec
// launched. TearDown clears the observer because its lambda captures this, which would dangle in
// later tests.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"powershell", "cmd", "msiexec"}) fakes.add(p);
    platform::set_process_observer([this](const platform::ProcessSpec& s) { specs.push_back(s); });
  }
  void TearDown() override { platform::set_process_observer({}); }

  fs::path file(const std::string& relative) {
    const fs::path p = dir.path() / relative;
    testing::write_file(p, "payload");
    return p;
  }

  FakePrograms fakes;
  TempDir dir;
  std::vector<platform::ProcessSpec> specs;  // as asked for, before the system saw them
};

TEST_F(LaunchTest, EachKindStartsThroughItsProgram) {
  struct Case {
    std::string installer;
    std::string program;
    std::vector<std::string> args;  // "{}" stands for the installer's path
    bool in_installer_folder;
    // cmd's arguments are its own command line, which a stand-in would read by the C runtime's
    // rules: what was asked for is compared instead of what the stand-in received.
    bool verbatim = false;
  };
  // PowerShell is used for .msix, .appx and .appxbundle, which run in the current folder, and
  // msiexec /i for .msi. Scripts run through cmd in their own folder as a quoted ".\name". With
  // /s, cmd strips only the outermost quotes, /d skips AutoRun and /v:off keeps "!" literal.
  const Case cases[] = {
      {"pkg/Codex.msix",
       "powershell",
       {"-NoProfile", "-WindowStyle", "Hidden", "-Command", "Start-Process -FilePath '{}'"},
       false},
      {"pkg/Codex.APPX",
       "powershell",
       {"-NoProfile", "-WindowStyle", "Hidden", "-Command", "Start-Process -FilePath '{}'"},
       false},
      {"pkg/b.appxbundle",
       "powershell",
       {"-NoProfile", "-WindowStyle", "Hidden", "-Command", "Start-Process -FilePath '{}'"},
       false},
      {"tools dir/install.cmd", "cmd", {"/d", "/v:off", "/s", "/c", "\"\".\\install.cmd\"\""}, true, true},
      {"tools/Install.BAT", "cmd", {"/d", "/v:off", "/s", "/c", "\"\".\\Install.BAT\"\""}, true, true},
      {"a & b/set up & go (1)!.cmd",
       "cmd",
       {"/d", "/v:off", "/s", "/c", "\"\".\\set up & go (1)!.cmd\"\""},
       true,
       true},
      {"x/Codex Setup.msi", "msiexec", {"/i", "{}"}, false},
  };
  for (const auto& c : cases) {
    const fs::path installer = file(c.installer);
    ASSERT_TRUE(launch_installer(installer)) << c.installer;
    const auto calls = fakes.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1U) << c.installer;
    std::vector<std::string> args = c.args;
    // Only the PowerShell and msiexec cases hold "{}"; cmd's arguments carry just the relative
    // name.
    for (auto& a : args) text::replace_all(a, "{}", installer.string());
    EXPECT_EQ(calls[0].program, c.program);
    EXPECT_EQ(c.verbatim ? specs.back().args : calls[0].args, args) << c.installer;
    EXPECT_EQ(specs.back().verbatim_args, c.verbatim) << c.installer;
    // No case asks for special creation flags.
    EXPECT_EQ(specs.back().creation_flags, platform::create_flags::kDefault) << c.installer;
    const fs::path cwd = c.in_installer_folder ? installer.parent_path() : fs::current_path();
    // Both sides are canonicalized so that symlinked or differently spelled temporary folders
    // compare equal.
    EXPECT_EQ(fs::canonical(calls[0].cwd), fs::canonical(cwd)) << c.installer;
    // Cleared so the next case's wait_for_calls(1) sees only its own call.
    fakes.clear();
  }
  // One spec per case shows that each launch asked for exactly one process, with no retry.
  EXPECT_EQ(specs.size(), std::size(cases));
}

// Against the system's own cmd: a profile folder holding cmd's special characters and a variable
// reference, and a script whose own name holds some of them.
TEST(LaunchBatchFile, RunsUnderAFolderHoldingCmdsSpecialCharacters) {
#ifndef _WIN32
  GTEST_SKIP() << "needs Windows' own cmd.exe";
#else
  TempDir dir;
  // The folder holds cmd's special characters and %OS%. This only works if the script is started
  // from its own folder by relative name, so the folder never appears on cmd's command line.
  const fs::path profile = dir.path() / text::to_path("Tom & Jerry %OS% ^(1)!;,=");
  for (const char* name : {"install.cmd", "set up & go (2)!.bat"}) {
    const fs::path folder = profile / text::to_path(name).stem();
    const fs::path script = folder / text::to_path(name);
    const fs::path mark = folder / "ran.txt";
    testing::write_file(script, "@echo ran>ran.txt\r\n");
    ASSERT_TRUE(launch_installer(script)) << name;
    // The script runs on its own; wait (bounded) for the mark it leaves.
    const auto marked = [&] { return fs::exists(mark) && testing::read_file(mark) == "ran\r\n"; };
    // At most 600 polls 100 ms apart, about a minute in total.
    for (int i = 0; i < 600 && !marked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(marked()) << name << " did not run";
  }
#endif
}

TEST_F(LaunchTest, AQuoteInThePathIsDoubledForPowerShell) {
  const fs::path installer = file("O'Brien/Codex.msix");
  ASSERT_TRUE(launch_installer(installer));
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  std::string expected = installer.string();
  text::replace_all(expected, "'", "''");
  // The quote in "O'Brien" must arrive doubled inside the single-quoted -FilePath literal.
  EXPECT_EQ(calls[0].args.back(), "Start-Process -FilePath '" + expected + "'");
}

TEST_F(LaunchTest, AProgramIsStartedByItsOwnPath) {
  const fs::path installer = dir.path() / "bin" / "setup.exe";
  fs::create_directories(installer.parent_path());
  // A copy of an executable program, so a direct start succeeds; it is named by its file name with
  // no arguments.
  fs::copy_file(fakes.file("cmd"), installer);  // a program this system can run
  ASSERT_TRUE(launch_installer(installer));
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].program, "setup.exe");
  EXPECT_TRUE(calls[0].args.empty());
}

TEST_F(LaunchTest, ARefusedStartIsTriedAgainThroughPowerShell) {
  for (const char* name : {"codex.dmg", "setup.exe", "no-extension"}) {
    // These files only hold "payload", so starting them directly fails whatever their extension,
    // setup.exe included. Each failed start falls back to PowerShell's Start-Process.
    const fs::path installer = file(std::string("O'Brien/") + name);  // not a program this system can run
    ASSERT_TRUE(launch_installer(installer)) << name;
    const auto calls = fakes.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1U);
    std::string quoted = installer.string();
    text::replace_all(quoted, "'", "''");
    EXPECT_EQ(calls[0].program, "powershell");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                                       "Start-Process -FilePath '" + quoted + "'"}));
    fakes.clear();
  }
}

// Programs the system cannot start, a "%" in a script's name (cmd would expand it) and a missing
// script (which would fail inside cmd, unseen).
TEST_F(LaunchTest, AStartThatCannotHappenNamesTheInstallerAndWhy) {
  // Without these programs, the PowerShell route and the msiexec route cannot start.
  fakes.remove("powershell");
  fakes.remove("msiexec");
  for (const char* name : {"codex.dmg", "Codex.msix", "setup.msi", "tools/100%.cmd", "gone/install.bat"}) {
    // Paths under "gone/" are never written, so that script is missing on disk.
    const fs::path installer = std::string_view(name).starts_with("gone/") ? dir.path() / name : file(name);
    const auto launched = launch_installer(installer);
    ASSERT_FALSE(launched) << name;
    EXPECT_EQ(launched.error().kind, AppError::Kind::Message);
    // Every error begins with a fixed prefix naming the installer path and must carry a reason
    // after it.
    const std::string prefix = "启动安装程序失败（" + installer.string() + "）：";
    EXPECT_TRUE(launched.error().detail.starts_with(prefix)) << launched.error().detail;
    EXPECT_GT(launched.error().detail.size(), prefix.size());
  }
  // None of the programs was ever called, so each failure is caught before anything runs.
  EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
}  // namespace quillfen::install
