/*
 * Keeps the process's arguments and executable path in a function-local static so that a later
 * restart can execv the same program. It also runs work on a pthread with a chosen stack size and
 * joins that thread before returning. remember_command_line must run first; otherwise
 * restart_process and running_executable see an empty record.
 */
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shell/os_text.h"
#include "shell/process.h"

namespace quillfen::shell {
namespace {

struct CommandLine {
  std::vector<std::string> args;
  std::filesystem::path exe;
};

CommandLine& command_line() {
  // Constructed on first use and shared by every function below.
  static CommandLine c;
  return c;
}

}  // namespace

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

void remember_command_line(int argc, char** argv) {
  auto& c = command_line();
  c.args.assign(argv, argv + argc);
  // The path, not the inode: after an update replaced the file, /proc/self/exe names the old,
  // deleted copy, while the path leads to the new one.
  std::error_code ec;
  c.exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On failure exe stays empty, which running_executable returns as is and restart_process refuses
  // to use.
  if (ec) c.exe.clear();
}

std::filesystem::path running_executable() { return command_line().exe; }

std::string restart_process() {
  const auto& c = command_line();
  if (c.exe.empty()) return "无法重启：找不到程序文件。请手动重新打开 Larchmere。";
  std::vector<char*> argv;
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  // With no remembered arguments, the executable path becomes argv[0].
  if (argv.empty()) argv.push_back(const_cast<char*>(c.exe.c_str()));
  argv.push_back(nullptr);
  ::execv(c.exe.c_str(), argv.data());
  // execv returns only on failure, and errno then holds the reason.
  return fmt::format("无法重启：{}。请手动重新打开 Larchmere。", os_text(errno));
}

std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(os_text(err));
  // A stack size the system rejects leaves err set, so no thread is created and that error's text
  // is returned.
  int err = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (err == 0) {
    err = ::pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<const std::function<void()>*>(p))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&fn));
  }
  ::pthread_attr_destroy(&attr);
  // Whichever of pthread_attr_setstacksize or pthread_create failed supplies the text.
  if (err != 0) return std::unexpected(os_text(err));
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace quillfen::shell
