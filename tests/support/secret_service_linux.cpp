#include "support/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/test_paths.h"

extern char** environ;

namespace quillfen::testing {
namespace {

constexpr const char* kMarker = "QUILLFEN_TEST_SECRET_SERVICE";

bool marked() {
  const char* v = std::getenv(kMarker);
  return v != nullptr && std::string(v) == "1";
}

// Starts `scripts/test-env --serve` and reads the bus address it prints. The write end of its
// standard input stays open, close-on-exec, for the life of this process: when the process ends,
// the script sees the end of its input and stops what it started.
bool start_private_service(std::string* why) {
  int lifeline[2];
  int output[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    *why = "cannot create pipes";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string script = source_dir() + "/scripts/test-env";
  std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>(script.c_str()), const_cast<char*>("--serve"),
                          nullptr};
  // Not in the calling test's TMPDIR: that folder goes with the test, the service outlives it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(lifeline[0]);
  ::close(output[1]);
  if (rc != 0) {
    *why = "cannot run scripts/test-env";
    return false;
  }

  std::string line;
  pollfd p{output[0], POLLIN, 0};
  for (int waited = 0; waited < 30000 && line.find('\n') == std::string::npos;) {
    if (::poll(&p, 1, 250) <= 0) {
      waited += 250;
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(output[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  const auto nl = line.find('\n');
  if (nl == std::string::npos || nl == 0) {
    *why = "scripts/test-env --serve printed no bus address (see its messages above)";
    ::close(lifeline[1]);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  // lifeline[1] is deliberately left open until the process ends.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(0, nl).c_str(), 1);
  ::setenv(kMarker, "1", 1);
  return true;
}

}  // namespace

bool use_test_secret_service(std::string* why) {
  static std::mutex m;
  static bool ok = false;
  static std::string failure;
  std::lock_guard guard(m);
  if (!ok && failure.empty()) {
    ok = marked() || start_private_service(&failure);
  }
  if (!ok && why != nullptr) *why = failure;
  return ok;
}

void keep_away_from_user_keyring() {
  if (marked()) return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillfen-no-session-bus", 1);
}

}  // namespace quillfen::testing
