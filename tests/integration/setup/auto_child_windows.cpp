// The child is this test program started again, its report an anonymous pipe whose write end it
// inherits (the handle's value travels in the environment).
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "integration/setup/auto_child.h"
#include "support/platform_harness.h"
#include "support/text.h"

namespace quillfen::setup::autotest {
namespace {

// The header keeps handles as std::intptr_t so one declaration serves both platforms.
HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void detail::report_ready() {
  // The parent wrote the pipe's write handle here as a decimal number; in an ordinary run the
  // variable is absent and nothing is written.
  const auto value = testing::process_variable(kReadyVar);
  if (!value) return;
  const char byte = 1;
  DWORD written = 0;
  ::WriteFile(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(*value))), &byte, 1, &written, nullptr);
}

Child::Child(const std::string& role, const std::map<std::string, std::string>& env) {
  // An inheritable pipe lets the child receive the write end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  ready_ = reinterpret_cast<std::intptr_t>(read);

  // The child inherits this process's environment with the role's variables added.
  std::map<std::string, std::optional<std::string>> saved;
  auto set = [&](const std::string& name, const std::string& value) {
    // Only the first value seen for each name is saved, so restoring puts back the value from
    // before this constructor, or removes the variable when it was absent.
    if (!saved.contains(name)) saved[name] = testing::process_variable(name);
    testing::set_process_variable(name, value);
  };
  set(detail::kRoleVar, role);
  set(detail::kReadyVar, std::to_string(reinterpret_cast<std::intptr_t>(write)));
  for (const auto& [k, v] : env) set(k, v);

  std::wstring program(32768, L'\0');
  // The buffer of 32768 wide characters is cut to the length GetModuleFileNameW returns.
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring line = L"\"" + program + L"\" --gtest_filter=AutoChild.Main";
  // The runner's output of the child is of no interest.
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // A null environment makes the child copy this process's current variables, which is why they
  // were set on this process just before. Inheriting handles passes along the pipe's write end and
  // NUL.
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
  // The variables are restored before the started check, so a failed start also leaves the
  // environment as it was.
  for (const auto& [name, value] : saved) testing::set_process_variable(name, value);
  ::CloseHandle(nul);
  ::CloseHandle(write);
  if (!started) throw std::runtime_error("cannot start the child process: " + std::to_string(::GetLastError()));
  ::CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

Child::~Child() {
  if (!reaped_) {
    kill();
    wait();
  }
  ::CloseHandle(handle_of(ready_));
  ::CloseHandle(handle_of(process_));
}

bool Child::wait_ready() {
  char byte = 0;
  DWORD n = 0;
  return ::ReadFile(handle_of(ready_), &byte, 1, &n, nullptr) && n == 1;
}

void Child::kill() {
  // Exit code 137 marks a kill; wait turns it into -1.
  if (!reaped_) ::TerminateProcess(handle_of(process_), 137);
}

int Child::wait() {
  if (!reaped_) {
    ::WaitForSingleObject(handle_of(process_), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(handle_of(process_), &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  // A child that exits with 137 by itself is also reported as -1.
  return status_ == 137 ? -1 : status_;
}

}  // namespace quillfen::setup::autotest
