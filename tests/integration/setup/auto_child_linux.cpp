// The child is this test program started again (never a fork of a process with threads), its
// report a pipe whose write end it inherits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/setup/auto_child.h"

extern char** environ;

namespace quillfen::setup::autotest {

void detail::report_ready() {
  const char* fd = std::getenv(kReadyVar);
  const char byte = 1;
  if (fd != nullptr) (void)!::write(std::atoi(fd), &byte, 1);
}

Child::Child(const std::string& role, const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ready_ = fds[0];
  // Only the write end goes to the child, under the same number.
  ::fcntl(fds[1], F_SETFD, 0);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  vars.push_back(std::string(detail::kRoleVar) + "=" + role);
  vars.push_back(std::string(detail::kReadyVar) + "=" + std::to_string(fds[1]));
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=AutoChild.Main";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The runner's output of the child is of no interest.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  process_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start the child process");
}

Child::~Child() {
  if (!reaped_) {
    kill();
    wait();
  }
  if (ready_ >= 0) ::close(static_cast<int>(ready_));
}

bool Child::wait_ready() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(ready_), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

void Child::kill() {
  if (!reaped_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

int Child::wait() {
  if (!reaped_) {
    while (::waitpid(static_cast<pid_t>(process_), &status_, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace quillfen::setup::autotest
