// Windows: HKEY_CURRENT_USER is redirected to a scratch key for the environment store, the
// credential store is the user's own, and a child process is this program started again with
// the role on its command line. The program's entry point is here, to run a role instead of the
// tests.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/platform_harness.h"

namespace quillfen::testing {
namespace {

constexpr wchar_t kHiveVariable[] = L"QUILLFEN_TEST_USER_HIVE";  // inherited by child processes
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

PrivateUserEnvironment::PrivateUserEnvironment() : state_(std::make_unique<State>()) {
  state_->subkey = std::wstring(kTestsKey) + L"\\" + wide(unique_tag());
  override_user_hive(state_->subkey);
  ::SetEnvironmentVariableW(kHiveVariable, state_->subkey.c_str());
}

PrivateUserEnvironment::~PrivateUserEnvironment() {
  ::SetEnvironmentVariableW(kHiveVariable, nullptr);
  override_user_hive(std::nullopt);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, state_->subkey.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, state_->subkey.c_str());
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

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool use_private_credential_store(std::string* /*why*/) { return true; }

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

}  // namespace quillfen::testing

int main(int argc, char** argv) {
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
    wchar_t hive[512];
    const DWORD n = ::GetEnvironmentVariableW(quillfen::testing::kHiveVariable, hive, 512);
    if (n > 0 && n < 512) quillfen::testing::override_user_hive(std::wstring(hive, n));
    return role(utf8.size() > 2 ? utf8[2] : std::string());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
