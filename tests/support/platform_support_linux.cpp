// Linux: the environment store follows $XDG_CONFIG_HOME, the credential store is a private Secret
// Service, and a child process is a fork of this one.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "support/platform_harness.h"
#include "support/secret_service.h"
#include "support/text.h"

namespace quillfen::testing {

// A private temporary folder and the XDG_CONFIG_HOME value to put back, left empty when the
// variable was unset.
struct PrivateUserEnvironment::State {
  TempDir dir;
  std::optional<std::string> old_config;
};

PrivateUserEnvironment::PrivateUserEnvironment() : state_(std::make_unique<State>()) {
  // The old value is copied before setenv replaces it; a null pointer means the variable was
  // unset, and the destructor unsets it again.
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

// Reads the store file in the private config folder, where no file means no names; throws when the
// file has no values array or a name does not convert to UTF-16.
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

std::optional<std::string> process_variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The variables each known folder follows here.
struct KnownFolders::State {
  // One entry per move call, duplicates kept, so restoring them in reverse leaves each variable as
  // it was before its first move.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;  // first value each had
};

KnownFolders::KnownFolders() : state_(std::make_unique<State>()) {}

KnownFolders::~KnownFolders() {
  // For HOME moved twice, the entries are (HOME, original) and (HOME, first target); going in
  // reverse sets the first target and then the original.
  for (auto it = state_->saved.rbegin(); it != state_->saved.rend(); ++it) set_process_variable(it->first, it->second);
}

void KnownFolders::move(platform::KnownFolder folder, const std::filesystem::path& to) {
  const char* variable = nullptr;
  switch (folder) {
    case platform::KnownFolder::RoamingAppData: variable = "XDG_CONFIG_HOME"; break;
    case platform::KnownFolder::Profile: variable = "HOME"; break;
    case platform::KnownFolder::LocalAppData: variable = "XDG_DATA_HOME"; break;
    case platform::KnownFolder::Temp: variable = "TMPDIR"; break;
  }
  state_->saved.emplace_back(variable, process_variable(variable));
  set_process_variable(variable, to.string());
}

// On failure, the reason is written only when why is not null.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, std::string* why) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  if (ec && why != nullptr) *why = ec.message();
  return !ec;
}

bool is_symlink(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, not at its target; a missing path gives false.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::optional<std::filesystem::path> always_full_file() { return std::filesystem::path("/dev/full"); }

std::optional<int> run_with_file_size_limit(std::uint64_t bytes, const std::function<int()>& fn) {
  // The limit is set in a forked child, so the test process keeps its own limit.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, _exit ends with fn's result without running the exit handlers and static
  // destructors copied from the parent.
  if (pid == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(fn());
  }
  int status = 0;
  // Retries the wait while a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path unshowable_name(std::string_view before, std::string_view after) {
  return std::filesystem::path(std::string(before) + "\xFF" + std::string(after));
}

int run_host_program(const std::string& name, const std::vector<std::string>& args) {
  // argv[0] is the name itself, and the list ends with a null pointer, as execvp requires.
  std::vector<char*> argv{const_cast<char*>(name.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // All three standard streams go to /dev/null before execvp; exit code 127 marks a failed exec,
    // and the parent reports it as a start failure, as it also does when the program itself exits
    // with 127.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(name.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw std::runtime_error("cannot run " + name);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string host_path(const std::filesystem::path& path) { return path.string(); }

bool user_environment_follows_known_folders() { return true; }

bool running_under_wine() { return false; }

bool use_private_credential_store(std::string* why) { return use_test_secret_service(why); }

void keep_away_from_user_credentials() { keep_away_from_user_keyring(); }

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<int> status;
};

// The child is a fork of this process that runs the role function and exits with its result, never
// returning to the tests.
ChildProcess::ChildProcess(std::string_view role, const std::string& arg) : impl_(std::make_unique<Impl>()) {
  const ChildMain main = find_child_role(role);
  if (main == nullptr) throw std::runtime_error("no child role " + std::string(role));
  impl_->pid = ::fork();
  if (impl_->pid < 0) throw std::runtime_error("fork failed");
  if (impl_->pid == 0) ::_exit(main(arg));
}

ChildProcess::~ChildProcess() {
  // A child not yet waited for is killed and reaped here, so none outlives the object.
  if (!impl_->status) {
    kill();
    static_cast<void>(wait());
  }
}

void ChildProcess::kill() {
  // Once the child has been reaped, its pid may belong to another process, so no signal is sent.
  if (!impl_->status) ::kill(impl_->pid, SIGKILL);
}

int ChildProcess::wait() {
  if (!impl_->status) {
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {}
    // The status is cached, so later calls return it without waiting again.
    impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *impl_->status;
}

}  // namespace quillfen::testing
