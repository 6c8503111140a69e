// The program's own process: its command line and executable, kept for restarting, and the
// thread that start-up runs with a large stack.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillfen::shell {

// Remembers the command line and resolves the executable; call once at start-up, before anything
// could replace the program file.
void remember_command_line(int argc, char** argv);

// The executable this process was started from (empty when it could not be resolved).
std::filesystem::path running_executable();

// Replaces this process with a fresh start of the program, with the same arguments. Returns only
// when that fails, with a text.
std::string restart_process();

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to finish. Fails, with
// the operating system's text, when the thread cannot be created.
std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace quillfen::shell
