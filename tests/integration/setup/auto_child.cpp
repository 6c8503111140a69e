#include "integration/setup/auto_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "core/folders.h"
#include "setup/run_hooks.h"
#include "support/harness.h"

extern char** environ;

namespace quillfen::setup::autotest {
namespace {

constexpr const char* kRoleVar = "QUILLFEN_CHILD_ROLE";
constexpr const char* kReadyFdVar = "QUILLFEN_CHILD_READY_FD";

int g_ready_fd = -1;
std::string g_stop_point;

// Tell the parent, then wait to be killed; a parent that never does so is not waited for long.
[[noreturn]] void ready_and_wait() {
  const char byte = 1;
  (void)!::write(g_ready_fd, &byte, 1);
  std::this_thread::sleep_for(std::chrono::minutes(2));
  ::_exit(3);
}

void stop_at(std::string_view point) {
  if (point == g_stop_point) ready_and_wait();
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

Child::Child(const std::string& role, const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ready_fd_ = fds[0];
  // Only the write end goes to the child, under the same number.
  ::fcntl(fds[1], F_SETFD, 0);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  vars.push_back(std::string(kRoleVar) + "=" + role);
  vars.push_back(std::string(kReadyFdVar) + "=" + std::to_string(fds[1]));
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
  const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start the child process");
}

Child::~Child() {
  if (!reaped_) {
    kill();
    wait();
  }
  if (ready_fd_ >= 0) ::close(ready_fd_);
}

bool Child::wait_ready() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(ready_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

void Child::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

int Child::wait() {
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// The child's side. In the ordinary test run there is no role and nothing to do.
TEST(AutoChild, Main) {
  const std::string role = env_or_empty(kRoleVar);
  if (role.empty()) GTEST_SKIP() << "only runs as a child of the setup tests";
  g_ready_fd = std::atoi(env_or_empty(kReadyFdVar).c_str());

  if (role == "lock") {
    auto dir = data_dir();
    ASSERT_TRUE(dir);
    auto lock = acquire_setup_lock(*dir / "setup.lock");
    ASSERT_TRUE(lock);
    ready_and_wait();
  }
  ASSERT_EQ(role, "run");
  const std::string base = env_or_empty("QUILLFEN_CHILD_BASE");
  auto client = http::Client::create(shared_client_options());
  ASSERT_TRUE(client);
  auto state = std::make_shared<AppState>(std::move(*client), Settings{base, "gpt-4o"});
  state->session.write(
      [&](Session& s) { establish_session(s, env_or_empty("QUILLFEN_CHILD_TOKEN"), json::object(), base); });
  g_stop_point = env_or_empty("QUILLFEN_CHILD_STOP");
  setup_hooks().at_point = stop_at;
  const auto out = testing::call(state, "ensure_codex_setup", json::object(), std::chrono::minutes(2));
  ASSERT_TRUE(out);
}

}  // namespace quillfen::setup::autotest
