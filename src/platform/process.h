// Child processes (Windows: CreateProcessW).
//
// The contract is CreateProcessW's with the program named by its path (lpApplicationName):
// arguments travel separately (on Windows they are joined into one command line by
// join_command_line), the working folder and the creation flags are the caller's, and a started
// child's process and thread handles are closed as soon as nobody waits for it.
//
// A program given by bare name is one of the system's own (powershell, cmd, msiexec,
// explorer.exe): on Windows it is taken only from the system folder, its WindowsPowerShell\v1.0
// folder and the Windows folder, in that order, with ".exe" added to a name without extension;
// never from beside this program, the current folder or Path, where a planted copy could wait.
// Elsewhere bare names are looked up on PATH. Tests can name other folders to take them from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillfen::platform {

// Process creation flags (winbase.h).
namespace create_flags {
inline constexpr std::uint32_t kDefault = 0;
inline constexpr std::uint32_t kNoWindow = 0x08000000;  // CREATE_NO_WINDOW
}  // namespace create_flags

struct ProcessSpec {
  std::filesystem::path program;  // a bare name is looked up; anything else is used as it stands
  std::vector<std::string> args;  // each one passed as one argument
  std::optional<std::filesystem::path> working_dir = std::nullopt;  // unset: the caller's own
  std::uint32_t creation_flags = create_flags::kDefault;
  // For cmd, which reads its command line by rules of its own: on Windows the arguments are put
  // on it as they stand, separated by blanks, instead of quoted for the C runtime. Elsewhere
  // each argument travels as it is anyway.
  bool verbatim_args = false;
};

struct ProcessOutput {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
};

// Starts the program with an empty standard input and both outputs captured, and waits without a
// time limit until it has ended. Fails with the system's error when it cannot be started or
// waited for; the exit code is the caller's to judge.
std::expected<ProcessOutput, std::error_code> run_captured(const ProcessSpec& spec);

// Starts the program with the caller's standard handles and environment, closes everything that
// refers to the child at once and returns; nothing waits for it or learns how it ends.
std::expected<void, std::error_code> start_detached(const ProcessSpec& spec);

// The command line CreateProcessW receives: the program and the arguments separated by blanks,
// each one that is empty or holds a blank or tab in double quotes (with the backslashes and
// quotes inside escaped as the Microsoft C runtime reads them back).
std::u16string join_command_line(std::u16string_view program, const std::vector<std::u16string>& args);

// Where bare names are taken from instead of the system's folders, for tests' stand-ins (empty:
// the system's own again).
void set_system_program_folders(std::vector<std::filesystem::path> folders);

// Sees every spec just before it is started, on the starting thread; tests use it to learn what
// was asked for (the creation flags, for one, have no effect they could observe). An empty
// function removes the observer.
void set_process_observer(std::function<void(const ProcessSpec&)> observer);

namespace detail {
void notify_process_observer(const ProcessSpec& spec);
// What set_system_program_folders set.
std::vector<std::filesystem::path> system_program_folders();
}  // namespace detail

}  // namespace quillfen::platform
