/*
 * Starts child processes with posix_spawn in one of two ways: capturing both outputs and waiting
 * for the end, or handing the child to a forked go-between so that nothing waits for it. Fd and
 * Pipe own descriptors and close them when they go out of scope. FileActions and SpawnAttributes
 * wrap the spawn setup objects and record whether their initialisation succeeded, which each
 * caller checks before using them. Argv turns a ProcessSpec into the null-terminated array that
 * posix_spawn expects, and spawn chooses between a PATH search and the configured folders.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/process.h"

// The child receives this process's environment as it stands at the moment of the spawn call;
// neither entry point takes an environment of its own.
extern char** environ;

namespace quillfen::platform {
namespace {

// Wraps an errno-style number, including the codes that posix_spawn functions return directly
// instead of through errno.
std::error_code os_error(int code) { return {code, std::system_category()}; }

// Move-only owner of a descriptor, where -1 means none. reset closes the descriptor it holds
// before taking the new one, and release hands it over without closing it, which is how the move
// constructor and move assignment avoid a double close.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of every spawned program. The child gets the
  // write ends only as its descriptors 1 and 2, through the dup2 actions. Once the parent closes
  // its copies, the read ends see end of file when the child ends; a stray write end left in some
  // other child would keep drain waiting.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  // ok_ records whether init succeeded. The destructor destroys only an initialised object, and
  // callers check ok() before adding actions.
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The child starts with default signal handling and nothing blocked, whatever this process set up
// for itself (an ignored SIGPIPE, say).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    // If init fails, ok_ stays false and none of the signal settings below are applied.
    if (::posix_spawnattr_init(&attr_) != 0) return;
    ok_ = true;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  // pointers are taken only after storage is complete, because inserting more strings could move
  // the existing ones. argv[0] is the program exactly as given, and the trailing nullptr ends the
  // array.
  explicit Argv(const ProcessSpec& spec) {
    storage.push_back(spec.program.native());
    storage.insert(storage.end(), spec.args.begin(), spec.args.end());
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Adds a chdir to the child's actions only when a working folder is set. The call returns its
// error number directly, so that number goes to os_error unchanged.
std::error_code add_working_dir(FileActions& actions, const ProcessSpec& spec) {
  if (!spec.working_dir) return {};
  if (const int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str()); rc != 0) {
    return os_error(rc);
  }
  return {};
}

// posix_spawnp looks a name without "/" up on PATH, and any other path as it stands; folders set
// for system programs take PATH's place.
int spawn(pid_t* pid, FileActions& actions, const SpawnAttributes& attr, Argv& argv) {
  const std::string& program = argv.storage.front();
  const auto folders = detail::system_program_folders();
  // With folders set, a bare name is tried in each folder in order and the first executable file
  // wins. With folders a and b, "tool" runs a/tool if that is executable, else b/tool; if neither
  // is, the result is ENOENT and PATH is never consulted.
  if (folders.empty() || program.find('/') != std::string::npos) {
    return ::posix_spawnp(pid, program.c_str(), actions.get(), attr.get(), argv.pointers.data(), environ);
  }
  for (const auto& folder : folders) {
    const std::string candidate = (folder / program).native();
    if (::access(candidate.c_str(), X_OK) == 0) {
      return ::posix_spawn(pid, candidate.c_str(), actions.get(), attr.get(), argv.pointers.data(), environ);
    }
  }
  return ENOENT;
}

// Retries waitpid whenever a signal interrupts it, and returns the raw status for the caller to
// decode.
std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return status;
}

// A normal exit gives its status, and a death by signal gives 128 plus the signal number, so
// SIGKILL (9) becomes 137. Any other status counts as 1.
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128U + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

// Reads both pipes to their ends at once, so a child that fills one while we wait on the other
// cannot stall.
std::error_code drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 16384> buffer{};
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open = 2;
  // poll waits without a time limit. poll ignores a descriptor set to -1, which is how a pipe that
  // reached its end drops out; the loop stops when open reaches zero.
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // Reading zero bytes means the pipe's end, once every writer has closed its end; a failed
      // read also retires that pipe.
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return {};
}

}  // namespace

// The observer sees the spec before anything is created. Standard input reads /dev/null, so a
// child that reads it gets end of file at once, and the pipes' write ends become descriptors 1 and
// 2.
std::expected<ProcessOutput, std::error_code> run_captured(const ProcessSpec& spec) {
  detail::notify_process_observer(spec);
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  FileActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(os_error(ENOMEM));
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);
  if (rc != 0) return std::unexpected(os_error(rc));
  if (auto ec = add_working_dir(actions, spec)) return std::unexpected(ec);

  Argv argv(spec);
  pid_t pid = 0;
  if (rc = spawn(&pid, actions, attr, argv); rc != 0) return std::unexpected(os_error(rc));
  // The parent's write ends must close right after the spawn: while they are open the pipes never
  // reach their end, and drain would wait forever.
  out_pipe->write.reset();
  err_pipe->write.reset();

  ProcessOutput output;
  const auto drained = drain(out_pipe->read, err_pipe->read, output.out, output.err);
  auto status = wait_for(pid);  // always reaped, also when reading failed
  // A reading failure is reported ahead of a waiting failure, and the exit code is set only when
  // both succeeded.
  if (drained) return std::unexpected(drained);
  if (!status) return std::unexpected(status.error());
  output.exit_code = exit_code_of(*status);
  return output;
}

// Unlike run_captured, the child keeps this process's standard descriptors, because no file action
// redirects them.
std::expected<void, std::error_code> start_detached(const ProcessSpec& spec) {
  detail::notify_process_observer(spec);
  FileActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(os_error(ENOMEM));
  if (auto ec = add_working_dir(actions, spec)) return std::unexpected(ec);
  Argv argv(spec);

  // A short-lived go-between starts the program and exits with the start's result at once, so
  // the program becomes init's child: nothing here has to wait for it, and it leaves no zombie.
  // Everything the go-between needs is prepared before the fork.
  const pid_t between = ::fork();
  if (between < 0) return std::unexpected(os_error(errno));
  // The forked copy only spawns and then leaves with _exit, which skips the parent's atexit
  // handlers and stdio flushing. Its exit status carries spawn's error number masked to a byte:
  // ENOENT (2) exits with 2, which the parent turns back into os_error(2).
  if (between == 0) {
    pid_t pid = 0;
    const int rc = spawn(&pid, actions, attr, argv);
    ::_exit(rc & 0xFF);
  }
  auto status = wait_for(between);
  if (!status) return std::unexpected(status.error());
  // A go-between that did not exit normally, for example one killed by a signal, leaves the
  // start's result unknown; this is reported as ECHILD.
  if (!WIFEXITED(*status)) return std::unexpected(os_error(ECHILD));
  if (const int rc = WEXITSTATUS(*status); rc != 0) return std::unexpected(os_error(rc));
  return {};
}

}  // namespace quillfen::platform
