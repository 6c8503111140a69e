// Windows: HKEY_CURRENT_USER is redirected to a scratch key for the environment store, the
// credential store is the user's own, and a child process is this program started again with
// the role on its command line. The program's entry point is here, to run a role instead of the
// tests.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_programs.h"
#include "support/platform_harness.h"
#include "support/text.h"

namespace quillfen::testing {
namespace {

constexpr wchar_t kHiveVariable[] = L"QUILLFEN_TEST_USER_HIVE";     // inherited by child processes
constexpr char kFoldersVariable[] = "QUILLFEN_TEST_KNOWN_FOLDERS";  // the same for the known folders
constexpr wchar_t kTestsKey[] = L"Software\\QuillfenTests";
constexpr char kRoleOption[] = "--quillfen-child-role=";

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Points this process's HKEY_CURRENT_USER at `subkey` of the real one (nullopt: back to the real one).
void override_user_hive(const std::optional<std::wstring>& subkey) {
  if (!subkey) {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    return;
  }
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, subkey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status = ::RegOverridePredefKey(HKEY_CURRENT_USER, key);
    ::RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) throw std::runtime_error("cannot redirect HKEY_CURRENT_USER: " + std::to_string(status));
}

}  // namespace

struct PrivateUserEnvironment::State {
  std::wstring subkey;
};

namespace {

// The private stores in use, innermost last: one may be made while another is in use.
std::vector<std::wstring>& hive_stack() {
  static std::vector<std::wstring> stack;
  return stack;
}

void use_innermost_hive() {
  override_user_hive(std::nullopt);  // the real one, under which every private store lies
  if (hive_stack().empty()) {
    ::SetEnvironmentVariableW(kHiveVariable, nullptr);
  } else {
    override_user_hive(hive_stack().back());
    ::SetEnvironmentVariableW(kHiveVariable, hive_stack().back().c_str());
  }
}

}  // namespace

PrivateUserEnvironment::PrivateUserEnvironment() : state_(std::make_unique<State>()) {
  state_->subkey = std::wstring(kTestsKey) + L"\\" + wide(unique_tag());
  hive_stack().push_back(state_->subkey);
  use_innermost_hive();
}

PrivateUserEnvironment::~PrivateUserEnvironment() {
  std::erase(hive_stack(), state_->subkey);
  override_user_hive(std::nullopt);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, state_->subkey.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, state_->subkey.c_str());
  use_innermost_hive();
}

std::vector<std::u16string> PrivateUserEnvironment::stored_names() const {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD length = 16384;
    if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(reinterpret_cast<const char16_t*>(name), length);
  }
  ::RegCloseKey(key);
  return names;
}

void set_process_variable(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::optional<std::string> process_variable(const std::string& name) {
  const std::wstring wide_name = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

namespace {

constexpr platform::KnownFolder kFolders[] = {platform::KnownFolder::RoamingAppData, platform::KnownFolder::Profile,
                                              platform::KnownFolder::LocalAppData, platform::KnownFolder::Temp};

// The folders this process has moved, one line each ("index=path"), for its children to take on.
void publish_known_folders() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kFolders); ++i) {
    if (auto moved = platform::detail::known_folder_override(kFolders[i])) {
      text += std::to_string(i) + "=" + text::path_text(*moved) + "\n";
    }
  }
  set_process_variable(kFoldersVariable, text.empty() ? std::nullopt : std::optional<std::string>(text));
}

void take_on_known_folders() {
  const auto text = process_variable(kFoldersVariable);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      const std::size_t index = std::stoul(std::string(line.substr(0, equals)));
      if (index < std::size(kFolders))
        platform::override_known_folder(kFolders[index], text::to_path(line.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

struct KnownFolders::State {
  std::vector<std::pair<platform::KnownFolder, std::optional<std::filesystem::path>>> saved;  // first value each had
};

KnownFolders::KnownFolders() : state_(std::make_unique<State>()) {}

KnownFolders::~KnownFolders() {
  for (auto it = state_->saved.rbegin(); it != state_->saved.rend(); ++it) {
    platform::override_known_folder(it->first, it->second);
  }
  publish_known_folders();
}

void KnownFolders::move(platform::KnownFolder folder, const std::filesystem::path& to) {
  state_->saved.emplace_back(folder, platform::detail::known_folder_override(folder));
  platform::override_known_folder(folder, to);
  publish_known_folders();
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, std::string* why) {
  // A link is made with the system's separators in its target.
  const std::filesystem::path written = target.lexically_normal().make_preferred();
  if (!::CreateSymbolicLinkW(link.c_str(), written.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    if (why != nullptr) *why = "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
    return false;
  }
  if (!quillfen::testing::is_symlink(link)) {
    if (why != nullptr)
      *why = "the system does not make symbolic links (Wine's CreateSymbolicLinkW reports success and makes none)";
    return false;
  }
  return true;
}

bool is_symlink(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::optional<std::filesystem::path> always_full_file() { return std::nullopt; }

std::optional<int> run_with_file_size_limit(std::uint64_t, const std::function<int()>&) { return std::nullopt; }

std::filesystem::path unshowable_name(std::string_view before, std::string_view after) {
  return std::filesystem::path(wide(before) + wchar_t(0xD800) + wide(after));
}

std::string host_path(const std::filesystem::path& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  static const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) throw std::runtime_error("the machine's own programs are only reachable under Wine");
  char* name = convert(std::filesystem::absolute(path).c_str());
  if (name == nullptr) throw std::runtime_error("no Linux name for " + text::path_text(path));
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Wine starts a Linux program as it stands, but hands it no Windows handles (it runs with Wine's
// own standard input and outputs) and does not let anyone wait for it: the program runs under
// /bin/sh, which writes its exit code to a file once it ends, and that file is waited for.
int run_host_program(const std::string& name, const std::vector<std::string>& args) {
  constexpr wchar_t kShell[] = L"Z:\\bin\\sh";
  if (!running_under_wine() || ::GetFileAttributesW(kShell) == INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("cannot run " + name + ": the machine's programs are only reachable under Wine");
  }
  std::string program;
  for (const char* folder : {"/usr/bin/", "/bin/"}) {
    if (::GetFileAttributesW((L"Z:" + wide(folder + name)).c_str()) != INVALID_FILE_ATTRIBUTES) {
      program = folder + name;
      break;
    }
  }
  if (program.empty()) throw std::runtime_error("cannot run " + name + ": not installed");
  TempDir dir;
  const std::filesystem::path done = dir.path() / "exit-code";
  // Wine splits the command line of a Linux program at every blank and tab, quoted or not, so
  // the arguments travel in the environment. The Linux side gets this process's Path, which a
  // test may have changed: nothing is looked up.
  std::vector<std::string> variables = {"QUILLFEN_HOST_DONE"};
  std::string command = "\"$QUILLFEN_HOST_PROGRAM\"";
  set_process_variable("QUILLFEN_HOST_DONE", host_path(done));
  set_process_variable("QUILLFEN_HOST_PROGRAM", program);
  variables.emplace_back("QUILLFEN_HOST_PROGRAM");
  for (std::size_t i = 0; i < args.size(); ++i) {
    variables.push_back("QUILLFEN_HOST_ARG" + std::to_string(i));
    set_process_variable(variables.back(), args[i]);
    command += " \"$" + variables.back() + "\"";
  }
  const std::string script = command +
                             " </dev/null >\"$QUILLFEN_HOST_DONE.log\" 2>&1; echo $? >\"$QUILLFEN_HOST_DONE.tmp\" && "
                             "/bin/mv \"$QUILLFEN_HOST_DONE.tmp\" \"$QUILLFEN_HOST_DONE\"";
  std::wstring quoted_script;
  for (const wchar_t c : wide(script)) {
    if (c == L'"') quoted_script += L'\\';
    quoted_script += c;
  }
  std::wstring line = L"\"" + std::wstring(kShell) + L"\" -c \"" + quoted_script + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(kShell, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  for (const auto& v : variables) set_process_variable(v, std::nullopt);
  if (!started) throw std::runtime_error("cannot run " + name + ": error " + std::to_string(::GetLastError()));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  for (int i = 0; i < 2400 && !std::filesystem::exists(done); ++i) ::Sleep(25);
  if (!std::filesystem::exists(done)) throw std::runtime_error(name + " did not end within a minute");
  const int code = std::stoi(read_file(done));
  if (code != 0)
    std::fprintf(stderr, "%s ended with %d: %s\n", name.c_str(), code, read_file(done.native() + L".log").c_str());
  return code;
}

bool user_environment_follows_known_folders() { return false; }

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool use_private_credential_store(std::string* /*why*/) { return true; }

void keep_away_from_user_credentials() {}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  std::optional<int> status;
};

ChildProcess::ChildProcess(std::string_view role, const std::string& arg) : impl_(std::make_unique<Impl>()) {
  if (find_child_role(role) == nullptr) throw std::runtime_error("no child role " + std::string(role));
  if (arg.find('"') != std::string::npos || (!arg.empty() && arg.back() == '\\')) {
    throw std::runtime_error("child argument that needs escaping: " + arg);
  }
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring command = L"\"" + program + L"\" " + wide(kRoleOption) + wide(role) + L" \"" + wide(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    throw std::runtime_error("cannot start a child process: " + std::to_string(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  impl_->process = info.hProcess;
}

ChildProcess::~ChildProcess() {
  if (!impl_->status) {
    kill();
    static_cast<void>(wait());
  }
  ::CloseHandle(impl_->process);
}

void ChildProcess::kill() {
  if (!impl_->status) ::TerminateProcess(impl_->process, 137);
}

int ChildProcess::wait() {
  if (!impl_->status) {
    ::WaitForSingleObject(impl_->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(impl_->process, &code);
    impl_->status = static_cast<int>(code);
  }
  return *impl_->status;
}

// Lists every skipped test with its reason at the end of the run, which the brief output leaves
// out: a test that Wine cannot run faithfully is skipped, never dropped silently.
class SkipReasons : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.skipped()) reason_ = result.message();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Skipped()) {
      lines_.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + reason_);
    }
    reason_.clear();
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    for (const auto& line : lines_) std::printf("[  SKIPPED ] %s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  std::string reason_;
  std::vector<std::string> lines_;
};

}  // namespace quillfen::testing

int main(int argc, char** argv) {
  if (const auto fake = quillfen::testing::run_as_fake_program()) return *fake;
  // A child of a test, as a role or as a run of its own tests, takes on what its parent made
  // private (the user environment, the known folders); the first run finds nothing to take on.
  wchar_t hive[512];
  const DWORD n = ::GetEnvironmentVariableW(quillfen::testing::kHiveVariable, hive, 512);
  if (n > 0 && n < 512) quillfen::testing::override_user_hive(std::wstring(hive, n));
  quillfen::testing::take_on_known_folders();
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  for (int i = 0; i < count; ++i) utf8.push_back(quillfen::testing::narrow(args[i]));
  ::LocalFree(args);
  const std::string_view option = quillfen::testing::kRoleOption;
  // A role reads its one argument from here, or its whole command line itself.
  if (utf8.size() >= 2 && utf8[1].starts_with(option)) {
    const auto role = quillfen::testing::find_child_role(std::string_view(utf8[1]).substr(option.size()));
    if (role == nullptr) return 2;
    return role(utf8.size() > 2 ? utf8[2] : std::string());
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new quillfen::testing::SkipReasons);
  return RUN_ALL_TESTS();
}
