// The Store-package installation against fake powershell and explorer.exe, with the known folders
// and the user environment private to the test.
#include "install/msix.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "setup/user_env.h"
#include "support/fake_programs.h"
#include "support/harness.h"
#include "support/text.h"
#include "support/toml/toml.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeCall;
using testing::FakePrograms;

const std::vector<std::string> kPowerShellPrefix = {"-NoLogo",          "-NoProfile", "-NonInteractive",
                                                    "-ExecutionPolicy", "Bypass",     "-Command"};
constexpr const char* kStopScript =
    "Get-Process -Name 'ChatGPT','codex' -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction "
    "SilentlyContinue";
// The exact text of the third step, which writes a desktop shortcut that starts the package's app
// through explorer.exe. The script sets the icon only when the package and its icon file are both
// found. TheStopStepAndTheLastTwoStepsMayFail shows that a nonzero exit here still lets the
// installation succeed.
constexpr const char* kShortcutScript =
    "$desktop = [Environment]::GetFolderPath('Desktop'); $link = Join-Path $desktop 'Codex.lnk'; $shell = "
    "New-Object -ComObject WScript.Shell; $shortcut = $shell.CreateShortcut($link); $shortcut.TargetPath = "
    "Join-Path $env:SystemRoot 'explorer.exe'; $shortcut.Arguments = "
    "'shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App'; $pkg = Get-AppxPackage -Name 'OpenAI.Codex' "
    "-ErrorAction SilentlyContinue; if ($pkg) { $icon = Join-Path $pkg.InstallLocation 'app\\ChatGPT.exe'; if "
    "(Test-Path $icon) { $shortcut.IconLocation = $icon + ',0' } }; $shortcut.Save()";

// Builds the whole expected argument vector (prefix, then the script as the one argument after
// -Command), so each step is checked with a single EXPECT_EQ.
std::vector<std::string> powershell(const std::string& script) {
  auto args = kPowerShellPrefix;
  args.push_back(script);
  return args;
}

// A user variable exactly as stored, without the process environment's fallback.
std::optional<std::string> stored_var(const std::string& name) {
  // A missing key and a missing value both give nullopt. This lets the tests show that a refused
  // name or a failed import wrote nothing.
  auto key = platform::open_environment_key_for_reading();
  if (!key) return std::nullopt;
  auto value = setup::read_environment_value(*key, name);
  if (!value) return std::nullopt;
  return *value;
}

// Each test gets a private home, fake powershell and explorer.exe, and a package file whose parent
// folder name holds an apostrophe. Every run therefore exercises the quoting that add_script
// expects.
class MsixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.add("powershell");
    fakes.add("explorer.exe");
    fs::create_directories(unpack);
    testing::write_file(package, "msix bytes");
    // Records the program and creation flags of every process started during the test, in start
    // order. The first test checks them all against the no-window flag.
    platform::set_process_observer(
        [this](const platform::ProcessSpec& s) { flags.emplace_back(s.program.string(), s.creation_flags); });
  }
  // Clearing the observer stops its lambda, which captures this, from outliving the fixture.
  void TearDown() override { platform::set_process_observer({}); }

  // The calls of a run that got past the package step include the detached explorer.exe.
  std::vector<FakeCall> calls_of_full_run() const { return fakes.wait_for_calls(4); }

  // Single quotes in the path are doubled, the PowerShell rule for a quote inside a single-quoted
  // string. The fixture's folder O'Brien pkg therefore appears in the command as O''Brien pkg.
  std::string add_script() const {
    std::string path = package.string();
    text::replace_all(path, "'", "''");
    return "Add-AppxPackage -Path '" + path + "' -ForceUpdateFromAnyVersion -ErrorAction Stop";
  }

  testing::PrivateHome home;
  FakePrograms fakes;
  fs::path unpack = home.root() / "tmp" / "quillfen" / "codex" / "extracted";
  fs::path package = unpack / "O'Brien pkg" / "Codex.msix";
  // The file set_sandbox_mode edits during a full run. A test that writes it first sees it
  // changed; one that doesn't sees it stay absent.
  fs::path config = home.home() / ".codex" / "config.toml";
  std::vector<std::pair<std::string, std::uint32_t>> flags;
};

// A full run makes four calls in a fixed order: stop processes, add the package, write the
// shortcut, then start explorer.exe with the app's shell target.
TEST_F(MsixTest, StepsRunInOrderHiddenWithAnEmptyInput) {
  ASSERT_TRUE(install_msix_package(unpack, package));
  const auto calls = calls_of_full_run();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].program, "powershell");
  EXPECT_EQ(calls[0].args, powershell(kStopScript));
  EXPECT_EQ(calls[1].args, powershell(add_script()));
  EXPECT_EQ(calls[2].args, powershell(kShortcutScript));
  EXPECT_EQ(calls[3].program, "explorer.exe");
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"}));
  // Only the three PowerShell calls are checked for empty standard input; the loop stops before
  // explorer.exe at index 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i].stdin_text, "");
  for (const auto& [program, flag] : flags) EXPECT_EQ(flag, platform::create_flags::kNoWindow) << program;
  EXPECT_FALSE(fs::exists(config));  // a missing config.toml is not created
}

// The fake powershell fails only the Add-AppxPackage step, with each case's error text. The
// message is built from that text as follows: trimmed of surrounding white space (the HRESULT line
// loses its blanks and CRLF), replaced by a fixed text when empty or blank, and with the invalid
// byte 0xff turned into the UTF-8 replacement sequence EF BF BD.
TEST_F(MsixTest, AFailedPackageStepEndsTheInstallation) {
  struct Case {
    std::string err;
    std::string message;
  };
  const Case cases[] = {
      {"  Deployment failed with HRESULT: 0x80073CF3\r\n",
       "安装 Codex(MSIX) 失败：Deployment failed with HRESULT: 0x80073CF3"},
      {"", "安装 Codex(MSIX) 失败：PowerShell 返回非零退出码"},
      {" \n\t", "安装 Codex(MSIX) 失败：PowerShell 返回非零退出码"},
      {"bad \xff byte", "安装 Codex(MSIX) 失败：bad \xEF\xBF\xBD byte"},
  };
  // Both files are written before the failing runs. The checks after the loop show that a failed
  // package step stops the installation before the variable import and the config edit: FOO never
  // reaches the user environment, and config.toml keeps its bytes.
  testing::write_file(unpack / "apikey.txt", "FOO=bar\n");
  testing::write_file(config, "model = \"x\"\n");
  for (const auto& c : cases) {
    fakes.answer("powershell", 1, c.err, "output is not used", "Add-AppxPackage");
    const auto installed = install_msix_package(unpack, package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, AppError::Kind::Message);
    EXPECT_EQ(installed.error().detail, c.message);
    EXPECT_EQ(fakes.calls().size(), 2U);  // stop, add; nothing after
    // Resets the recorded calls, so the next case's count of two starts from zero.
    fakes.clear();
  }
  EXPECT_EQ(stored_var("FOO"), std::nullopt);
  EXPECT_EQ(testing::read_file(config), "model = \"x\"\n");
}

// With powershell removed the process cannot start at all. The error must keep the fixed prefix
// and add some detail after it, though the test does not pin what that detail is.
TEST_F(MsixTest, PowerShellThatCannotBeStarted) {
  fakes.remove("powershell");
  const auto installed = install_msix_package(unpack, package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, AppError::Kind::Message);
  EXPECT_TRUE(installed.error().detail.starts_with("启动 MSIX 安装失败：")) << installed.error().detail;
  EXPECT_GT(installed.error().detail.size(), std::string("启动 MSIX 安装失败：").size());
}

// Nonzero exits of the stop and shortcut steps, and a missing explorer.exe, all leave the result
// successful. A second run with a different failure set for the stop step must succeed too.
TEST_F(MsixTest, TheStopStepAndTheLastTwoStepsMayFail) {
  fakes.answer("powershell", 1, "no such process", "", "Stop-Process");
  fakes.answer("powershell", 5, "COM failure", "", "CreateShortcut");
  fakes.remove("explorer.exe");
  EXPECT_TRUE(install_msix_package(unpack, package));
  fakes.answer("powershell", 1, "failed", "", "Stop-Process");
  EXPECT_TRUE(install_msix_package(unpack, package));
}

// Pairs come out in line order. Blanks around key and value are trimmed (FOO = bar), and the split
// is at the first '=' (A=b=c gives b=c). CRLF and a last line without a line end are handled.
// Comments, blank lines, lines without '=', empty keys and empty values are dropped; NEWAI_API_KEY
// and newapi_base_url fall to the refused-name rule of the next test.
TEST(ParseEnvLines, PairsInLineOrder) {
  const std::string text =
      "# shipped with the package\r\n"
      "FOO = bar\r\n"
      "EMPTY=\n"
      "=no key\n"
      "NEWAI_API_KEY=sk-shipped\n"
      "newapi_base_url=https://elsewhere\n"
      "A=b=c\n"
      "no equals sign\n"
      "  \t\n"
      "  # indented comment\n"
      "LAST=value without line end";
  EXPECT_EQ(parse_env_lines(text), (std::vector<std::pair<std::string, std::string>>{
                                       {"FOO", "bar"}, {"A", "b=c"}, {"LAST", "value without line end"}}));
}

// Refused names match regardless of case but only as the whole name: Path, path and TEMP are
// refused, while PATH_EXTRA, MYPATH and TEMPO pass.
TEST(ParseEnvLines, PathAndTheSystemsVariablesAreRefusedInAnyCase) {
  for (const char* name : {"Path", "PATH", "path", "PATHEXT", "ComSpec", "COMSPEC", "SystemRoot", "windir", "WINDIR",
                           "TEMP", "tmp", "USERPROFILE", "AppData", "LOCALAPPDATA", "HOMEDRIVE", "HomePath",
                           "PSModulePath", "NewAI_Api_Key", "NEWAPI_BASE_URL"}) {
    EXPECT_TRUE(parse_env_lines(std::string(name) + "=C:\\evil\n").empty()) << name;
  }
  for (const char* name : {"PATH_EXTRA", "MYPATH", "CODEX_HOME", "TEMPO", "OPENAI_API_KEY"}) {
    EXPECT_EQ(parse_env_lines(std::string(name) + "=v\n").size(), 1U) << name;
  }
}

TEST(ParseEnvLines, OnlyPlainVariableNames) {
  // The explicit length 15 keeps the embedded NUL: Path (4), NUL (1), x=C:\evil (9) and the
  // newline (1). Only GOOD_1 and _ok survive, so a leading digit, '-', a blank, '.', '%', a
  // two-byte UTF-8 name and an embedded NUL each reject their line.
  const std::string text = std::string("GOOD_1=a\n") + std::string("Path\0x=C:\\evil\n", 15) +
                           "1ST=b\nA-B=c\nA B=d\nA.B=e\n%OS%=f\n\xC3\x84=g\n_ok=h\n";
  EXPECT_EQ(parse_env_lines(text), (std::vector<std::pair<std::string, std::string>>{{"GOOD_1", "a"}, {"_ok", "h"}}));
}

// The file is found under an uppercase name in a nested folder. Accepted pairs reach the user
// environment, while refused names leave existing values alone, so Path keeps C:\Users\me\bin.
TEST_F(MsixTest, ApikeyTxtIsImportedWithoutTheRefusedNames) {
  setup::set_user_env_var("Path", "C:\\Users\\me\\bin").value();
  testing::write_file(unpack / "payload" / "conf" / "APIKEY.TXT",
                      "# comment\nFOO = bar\nEMPTY=\nNEWAI_API_KEY=sk-x\nA=b=c\nPath=C:\\evil\nwindir=C:\\evil\n" +
                          std::string("Path\0x=C:\\evil\n", 15));
  ASSERT_TRUE(install_msix_package(unpack, package));
  EXPECT_EQ(stored_var("FOO"), "bar");
  EXPECT_EQ(stored_var("A"), "b=c");
  EXPECT_EQ(stored_var("Path"), "C:\\Users\\me\\bin");
  for (const char* absent : {"EMPTY", "NEWAI_API_KEY", "windir"}) EXPECT_EQ(stored_var(absent), std::nullopt) << absent;
  // Waits for all four calls, so the steps after the import, explorer.exe included, are known to
  // have run before the fixture is torn down.
  calls_of_full_run();
}

// A directory named apikey.txt is not read as the file; the search descends into it and finds the
// file inside.
TEST_F(MsixTest, AFolderNamedApikeyTxtIsWalkedInto) {
  testing::write_file(unpack / "apikey.txt" / "apikey.txt", "INNER=found\n");
  ASSERT_TRUE(install_msix_package(unpack, package));
  EXPECT_EQ(stored_var("INNER"), "found");
  calls_of_full_run();
}

// Bytes that are not UTF-8 fail the whole installation with an Io error, and FOO is not written.
// The failure comes after the package step, so only stop and add were called.
TEST_F(MsixTest, AnApikeyTxtThatIsNotUtf8IsAnIoError) {
  testing::write_file(unpack / "apikey.txt", "FOO=\xff\xfe\n");
  const auto installed = install_msix_package(unpack, package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, AppError::Kind::Io);
  EXPECT_EQ(stored_var("FOO"), std::nullopt);
  EXPECT_EQ(fakes.calls().size(), 2U);  // the package is in; nothing after the failed step
}

// Each case gets a fresh directory, and nullopt for given means no file, which is then not
// created. Without a windows table, a [windows] section is appended after a blank line. An
// existing [windows] table gets the key at its end. Any existing sandbox value, even false, is
// kept. A windows that is not a table, or a parse failure, gives a Config error.
TEST(SandboxMode, GivenEditPrints) {
  struct Case {
    std::optional<std::string> given;  // nullopt: no file
    std::optional<std::string> error;  // Config text; the file then stays as given
    std::optional<std::string> prints;
  };
  const std::string kNotTable = "config.toml 的 windows 不是表，安装未覆盖已有配置";
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"# my settings\n# keep me\n", std::nullopt, "# my settings\n# keep me\n\n[windows]\nsandbox = \"elevated\"\n"},
      {"model = \"o3\" # chosen\n\n[windows]\nother = 1\n", std::nullopt,
       "model = \"o3\" # chosen\n\n[windows]\nother = 1\nsandbox = \"elevated\"\n"},
      {"[windows]\nsandbox = \"unelevated\" # mine\n", std::nullopt, "[windows]\nsandbox = \"unelevated\" # mine\n"},
      {"windows = { sandbox = false }\n", std::nullopt, "windows = { sandbox = false }\n"},
      {"windows = 3\n", kNotTable, std::nullopt},
      {"windows = \"yes\"\n", kNotTable, std::nullopt},
      {"[[windows]]\nx = 1\n", kNotTable, std::nullopt},
      {"model = \n", "config.toml 解析失败，安装未覆盖已有配置", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path config = dir.path() / "config.toml";
    if (c.given) testing::write_file(config, *c.given);
    const auto edited = set_sandbox_mode(config);
    if (c.error) {
      ASSERT_FALSE(edited) << *c.given;
      EXPECT_EQ(edited.error().kind, AppError::Kind::Config);
      EXPECT_EQ(edited.error().detail, *c.error);
      EXPECT_EQ(testing::read_file(config), *c.given);
      continue;
    }
    ASSERT_TRUE(edited) << edited.error().detail;
    if (!c.prints) {
      EXPECT_FALSE(fs::exists(config));
    } else {
      EXPECT_EQ(testing::read_file(config), *c.prints);
    }
  }
}

// For an inline table the key goes inside the braces rather than into a new section, so the line
// after it stays in place. Parsing the result back shows windows is still an inline table, now
// with exactly two keys.
TEST(SandboxMode, AnInlineTableGetsTheKeyInsideItsBraces) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "config.toml";
  testing::write_file(config, "# mine\nwindows = { other = 1 }\nmodel = \"o3\"\n");
  ASSERT_TRUE(set_sandbox_mode(config));
  const std::string text = testing::read_file(config);
  EXPECT_TRUE(text.starts_with("# mine\nwindows = { other = 1")) << text;
  EXPECT_TRUE(text.ends_with("sandbox = \"elevated\" }\nmodel = \"o3\"\n")) << text;
  const auto doc = toml::parse(text);
  ASSERT_TRUE(doc);
  const toml::Item* windows = doc->root().get("windows");
  ASSERT_TRUE(windows != nullptr && windows->is_value() && windows->as_value()->is_inline_table());
  EXPECT_EQ(*doc->root().find_string({"windows", "sandbox"}), "elevated");
  EXPECT_EQ(windows->as_table_like()->size(), 2U);
}

// A directory at the config path cannot be read as a file. A file holding a byte that is not UTF-8
// is also Io, not the Config kind of a parse failure.
TEST(SandboxMode, AnUnreadableFileIsAnIoError) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "config.toml");
  const auto edited = set_sandbox_mode(dir.path() / "config.toml");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().kind, AppError::Kind::Io);
  testing::write_file(dir.path() / "bad.toml", "model = \"\xff\"\n");
  EXPECT_EQ(set_sandbox_mode(dir.path() / "bad.toml").error().kind, AppError::Kind::Io);
}

// In a full run the key is appended to an existing config exactly as set_sandbox_mode does on its
// own.
TEST_F(MsixTest, TheSandboxIsSetInTheCodexConfig) {
  testing::write_file(config, "# mine\nmodel = \"o3\"\n");
  ASSERT_TRUE(install_msix_package(unpack, package));
  EXPECT_EQ(testing::read_file(config), "# mine\nmodel = \"o3\"\n\n[windows]\nsandbox = \"elevated\"\n");
  calls_of_full_run();
}

// Shipped skills are found in a Skills folder nested in the unpacked tree and merged into the
// skills folder. Same-named files are replaced, while files only in the target and skills applied
// earlier stay. Loose files such as top.txt are copied as well.
TEST_F(MsixTest, ShippedSkillsJoinTheAppliedOnes) {
  const fs::path skills = home.home() / ".codex" / "skills";
  testing::write_file(skills / "applied" / "SKILL.md", "applied before");
  testing::write_file(skills / "alpha" / "SKILL.md", "old alpha");
  testing::write_file(skills / "alpha" / "only-here.md", "kept");
  testing::write_file(unpack / "bundle" / "Skills" / "alpha" / "SKILL.md", "new alpha");
  testing::write_file(unpack / "bundle" / "Skills" / "beta" / "refs" / "notes.md", "beta notes");
  testing::write_file(unpack / "bundle" / "Skills" / "top.txt", "top");
  ASSERT_TRUE(install_msix_package(unpack, package));
  EXPECT_EQ(testing::read_file(skills / "applied" / "SKILL.md"), "applied before");
  EXPECT_EQ(testing::read_file(skills / "alpha" / "SKILL.md"), "new alpha");
  EXPECT_EQ(testing::read_file(skills / "alpha" / "only-here.md"), "kept");
  EXPECT_EQ(testing::read_file(skills / "beta" / "refs" / "notes.md"), "beta notes");
  EXPECT_EQ(testing::read_file(skills / "top.txt"), "top");
  calls_of_full_run();
}

// A plain file where the skills folder should be makes the copy fail, and that failure fails the
// installation with Io.
TEST_F(MsixTest, SkillsThatCannotBeCopiedAreAnIoError) {
  testing::write_file(home.home() / ".codex" / "skills", "a file in the way");
  testing::write_file(unpack / "skills" / "alpha" / "SKILL.md", "x");
  const auto installed = install_msix_package(unpack, package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, AppError::Kind::Io);
}

// A longer existing file is fully overwritten (old a, longer becomes new a, with no leftover
// tail). Missing subfolders are created and files only in the target stay. A missing source is an
// Io error.
TEST(CopyDirRecursive, ReplacesSameNamedFilesAndKeepsTheRest) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "from" / "a.txt", "new a");
  testing::write_file(dir.path() / "from" / "sub" / "b.txt", "b");
  testing::write_file(dir.path() / "to" / "a.txt", "old a, longer");
  testing::write_file(dir.path() / "to" / "c.txt", "c");
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "from", dir.path() / "to"));
  EXPECT_EQ(testing::read_file(dir.path() / "to" / "a.txt"), "new a");
  EXPECT_EQ(testing::read_file(dir.path() / "to" / "sub" / "b.txt"), "b");
  EXPECT_EQ(testing::read_file(dir.path() / "to" / "c.txt"), "c");
  const auto missing = copy_dir_recursive(dir.path() / "nothing", dir.path() / "to2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace quillfen::install
