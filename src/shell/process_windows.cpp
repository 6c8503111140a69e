#include <windows.h>

#include <fmt/format.h>

#include "platform/win32_util.h"
#include "shell/os_text.h"
#include "shell/process.h"

namespace quillfen::shell {
namespace {

namespace win32 = platform::win32;

struct CommandLine {
  std::wstring line;  // as the system handed it over, for the restart
  std::filesystem::path exe;
};

CommandLine& command_line() {
  static CommandLine c;
  return c;
}

}  // namespace

std::string os_text(std::uint32_t error) { return fmt::format("{} (os error {})", win32::error_text(error), error); }

// The arguments are taken from the system as UTF-16, not from argv, which holds them in the code
// page.
void remember_command_line(int /*argc*/, char** /*argv*/) {
  auto& c = command_line();
  c.line = ::GetCommandLineW();
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    c.exe.clear();
  } else {
    path.resize(n);
    c.exe = path;
  }
}

std::filesystem::path running_executable() { return command_line().exe; }

// A new copy with the same command line, then this one ends: Windows cannot replace a process's
// program in place.
std::string restart_process() {
  const auto& c = command_line();
  if (c.exe.empty()) return "无法重启：找不到程序文件。请手动重新打开 Larchmere。";
  std::wstring line = c.line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(c.exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &startup, &started)) {
    return fmt::format("无法重启：{}。请手动重新打开 Larchmere。", os_text(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ::ExitProcess(0);
}

std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
  HANDLE thread = ::CreateThread(
      nullptr, stack_bytes,
      [](void* p) -> DWORD {
        (*static_cast<const std::function<void()>*>(p))();
        return 0;
      },
      const_cast<std::function<void()>*>(&fn), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(os_text(::GetLastError()));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace quillfen::shell
