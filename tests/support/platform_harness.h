// Scaffolding for the platform facades' contract tests, which run on every system the facades
// exist for: nothing here names a system. What must differ has one file per system
// (platform_support_linux.cpp, platform_support_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace quillfen::testing {

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// UTF-16LE bytes of `s`, with the terminating NUL unit unless `nul` is false.
std::vector<std::uint8_t> utf16le(std::u16string_view s, bool nul = true);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);
// Files holding "x" (names ending in "/" are folders) under `root`.
void make_tree(const std::filesystem::path& root, const std::vector<std::string>& entries);

// A text unlikely to be used by any other test run, for names in stores the whole system shares.
std::string unique_tag();

// The user's environment store, private to this test for the life of the object, for this
// process and the child processes it starts. Throws when it cannot be made private: a test must
// never write to the user's real environment.
class PrivateUserEnvironment {
 public:
  PrivateUserEnvironment();
  ~PrivateUserEnvironment();
  PrivateUserEnvironment(const PrivateUserEnvironment&) = delete;
  PrivateUserEnvironment& operator=(const PrivateUserEnvironment&) = delete;

  // The value names as the store keeps them, in no particular order.
  std::vector<std::u16string> stored_names() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether the user environment store lies in the roaming folder (Linux), so that moving the known
// folders makes it private too.
bool user_environment_follows_known_folders();

// Sets a variable of this process's own environment, which its children inherit (nullopt: removes it).
void set_process_variable(const std::string& name, const std::optional<std::string>& value);
// A variable of this process's own environment, as text.
std::optional<std::string> process_variable(const std::string& name);

// The known folders of this process and of the child processes it starts, pointed at folders of
// the test's own while the object lives; each one moved is put back at the end.
class KnownFolders {
 public:
  KnownFolders();
  ~KnownFolders();
  KnownFolders(const KnownFolders&) = delete;
  KnownFolders& operator=(const KnownFolders&) = delete;

  void move(platform::KnownFolder folder, const std::filesystem::path& to);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Makes `link` a symbolic link to `target` (as written: relative to the link's folder, or
// absolute). False, with the reason, where the system cannot make one here.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, std::string* why);
// Whether `path` itself is a symbolic link.
bool is_symlink(const std::filesystem::path& path);

// A file every write to fails as on a full disk, where the system has one (Linux: /dev/full).
std::optional<std::filesystem::path> always_full_file();

// Runs `fn` in a child process whose files may not grow past `bytes` (writes beyond fail as on a
// full disk) and returns its result; nullopt where the system has no such limit.
std::optional<int> run_with_file_size_limit(std::uint64_t bytes, const std::function<int()>& fn);

// A file name that no text can show as it stands, `before` and `after` around the part that
// cannot be shown (Linux: a byte that is not UTF-8; Windows: an unpaired surrogate). As text it
// reads before + U+FFFD + after.
std::filesystem::path unshowable_name(std::string_view before, std::string_view after);

// A program of the machine the tests run on (Linux, also under Wine, which starts a Linux program
// as it stands): `name` is looked up on PATH on Linux, in /usr/bin and /bin under Wine. Paths among
// the arguments go through host_path. Standard input is empty, the outputs go nowhere; returns
// the exit code, or throws when the program cannot be started.
int run_host_program(const std::string& name, const std::vector<std::string>& args);
// A path as the machine's own programs name it.
std::string host_path(const std::filesystem::path& path);

// True when this program runs under Wine rather than on the system it was built for.
bool running_under_wine();

// Makes this process use a credential store that no user relies on, where the system can
// provide one; where it cannot, tests use target names of their own and remove them. False, with
// the reason, when the store cannot be used at all.
bool use_private_credential_store(std::string* why);
// For tests that do not ask for the credential store: where one can be kept out of reach (Linux:
// the user's keyring), it is; elsewhere tests use target names of their own.
void keep_away_from_user_credentials();

// Another process running one of this test program's child roles. A role is a function of one
// text argument whose result is the process's exit code.
using ChildMain = int (*)(const std::string& arg);

// Registers a role, as a static object of the file that defines it.
struct ChildRole {
  ChildRole(const char* name, ChildMain main);
};

// The registered role of that name, or null.
ChildMain find_child_role(std::string_view name);

class ChildProcess {
 public:
  // Starts the role; throws when the process cannot be started.
  ChildProcess(std::string_view role, const std::string& arg);
  ~ChildProcess();  // kills the process when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends the process at once, the way a crash would: nothing of it runs any more.
  void kill();
  // Waits for the end and returns the exit code (after kill, whatever the system reports).
  int wait();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until `path` exists, up to a minute (for a child to report a step); false when it never
// appears.
bool wait_for_file(const std::filesystem::path& path);

}  // namespace quillfen::testing
