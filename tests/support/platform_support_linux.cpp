// Linux: the environment store follows $XDG_CONFIG_HOME, the credential store is a private Secret
// Service, and a child process is a fork of this one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "support/platform_harness.h"
#include "support/secret_service.h"
#include "support/text.h"

namespace quillfen::testing {

struct PrivateUserEnvironment::State {
  TempDir dir;
  std::optional<std::string> old_config;
};

PrivateUserEnvironment::PrivateUserEnvironment() : state_(std::make_unique<State>()) {
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) state_->old_config = v;
  ::setenv("XDG_CONFIG_HOME", (state_->dir.path() / "config").c_str(), 1);
}

PrivateUserEnvironment::~PrivateUserEnvironment() {
  if (state_->old_config) {
    ::setenv("XDG_CONFIG_HOME", state_->old_config->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

std::vector<std::u16string> PrivateUserEnvironment::stored_names() const {
  std::vector<std::u16string> names;
  const auto file = state_->dir.path() / "config" / "quillfen-user-environment.json";
  if (!std::filesystem::exists(file)) return names;
  const auto doc = nlohmann::json::parse(read_file(file));
  for (const auto& value : doc.at("values")) {
    names.push_back(text::utf8_to_utf16(value.at("name").get<std::string>()).value());
  }
  return names;
}

void set_process_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool running_under_wine() { return false; }

bool use_private_credential_store(std::string* why) { return use_test_secret_service(why); }

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<int> status;
};

ChildProcess::ChildProcess(std::string_view role, const std::string& arg) : impl_(std::make_unique<Impl>()) {
  const ChildMain main = find_child_role(role);
  if (main == nullptr) throw std::runtime_error("no child role " + std::string(role));
  impl_->pid = ::fork();
  if (impl_->pid < 0) throw std::runtime_error("fork failed");
  if (impl_->pid == 0) ::_exit(main(arg));
}

ChildProcess::~ChildProcess() {
  if (!impl_->status) {
    kill();
    static_cast<void>(wait());
  }
}

void ChildProcess::kill() {
  if (!impl_->status) ::kill(impl_->pid, SIGKILL);
}

int ChildProcess::wait() {
  if (!impl_->status) {
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {}
    impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *impl_->status;
}

}  // namespace quillfen::testing
