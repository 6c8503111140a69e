// What the Windows side of the process facade adds to its contract: the command line that
// CreateProcessW receives is split back by the child (CommandLineToArgvW, as the C runtime does)
// into exactly the arguments given.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/platform_harness.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

std::filesystem::path this_program() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string utf8(const wchar_t* s) {
  const std::wstring_view w(s);
  return text::utf16_to_utf8(std::u16string(w.begin(), w.end())).value_or("?");
}

// Prints its arguments as CommandLineToArgvW reads them, each as "[length]text", then how many
// bytes its standard input held, and one line on standard error. Its exit code is its argument.
const testing::ChildRole kEcho("echo", [](const std::string& code) {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string out;
  for (int i = 3; i < count; ++i) {
    const std::string arg = utf8(argv[i]);
    out += "[" + std::to_string(arg.size()) + "]" + arg + "\n";
  }
  ::LocalFree(argv);
  char buffer[256];
  DWORD got = 0;
  std::size_t input = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) input += got;
  out += "input " + std::to_string(input) + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  const std::string err = "错误输出\n";
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), err.data(), static_cast<DWORD>(err.size()), &written, nullptr);
  return static_cast<int>(std::stoul(code));
});

ProcessSpec echo(const std::string& code, const std::vector<std::string>& args) {
  ProcessSpec spec{this_program(), {"--quillfen-child-role=echo", code}};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

TEST(ProcessWindowsTest, HostileArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {"plain",
                                         "",
                                         " ",
                                         "two words",
                                         "tab\there",
                                         "\"",
                                         "quote \" inside",
                                         "\\",
                                         "trailing\\",
                                         "trailing space\\",
                                         "a\\\\\"b",
                                         "\\\\server\\share\\",
                                         "\\\"",
                                         "值 😀",
                                         "%PATH%",
                                         "^&|<>",
                                         "O'Brien",
                                         "--flag=\"x y\""};
  const auto run = run_captured(echo("0", args));
  ASSERT_TRUE(run) << run.error().message();
  std::string expected;
  for (const auto& a : args) expected += "[" + std::to_string(a.size()) + "]" + a + "\n";
  EXPECT_EQ(run->out, expected + "input 0\n") << "every argument whole, and an empty standard input";
  EXPECT_EQ(run->err, "错误输出\n");
  EXPECT_EQ(run->exit_code, 0U);
}

TEST(ProcessWindowsTest, ExitCodesComeBackWhole) {
  for (const std::uint32_t code : {0U, 3U, 255U, 259U, 1234567U}) {
    ProcessSpec spec = echo(std::to_string(code), {});
    spec.creation_flags = create_flags::kNoWindow;
    const auto run = run_captured(spec);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, code);
  }
}

TEST(ProcessWindowsTest, MissingProgramIsTheSystemsError) {
  const auto run = run_captured({"quillfen-no-such-program", {"x"}});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().value(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(run.error().message().empty());
  const auto detached = start_detached({"quillfen-no-such-program", {}});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().value(), ERROR_FILE_NOT_FOUND);
}

TEST(ProcessWindowsTest, BareNameIsFoundAndTheWorkingFolderIsUsed) {
  testing::TempDir dir;
  const auto run = run_captured({"cmd", {"/c", "cd"}, dir.path()});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(std::filesystem::path(std::string(text::trim(run->out))), dir.path());
}

// A copy of a system program planted beside the caller (its current folder) or on Path never
// runs in place of the system's own.
TEST(ProcessWindowsTest, SystemProgramsComeFromTheSystemsFoldersOnly) {
  testing::FakePrograms planted;   // on Path, and the current folder below
  set_system_program_folders({});  // the system's own folders, as in the program
  for (const char* name : {"cmd", "powershell", "msiexec", "explorer.exe"}) planted.add(name);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(planted.bin());
  const auto run = run_captured({"cmd", {"/c", "echo", "system"}});
  const auto powershell = run_captured({"powershell", {"-NoProfile", "-Command", "exit 0"}});
  std::filesystem::current_path(before);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(text::trim(run->out), "system");
  EXPECT_TRUE(powershell) << "found in the system folder's WindowsPowerShell\\v1.0: " << powershell.error().message();
  EXPECT_TRUE(planted.calls().empty()) << "the planted copy ran: " << planted.calls().front().program;
}

}  // namespace
}  // namespace quillfen::platform
