// Stand-ins for the programs the core starts (powershell, cmd, msiexec, explorer.exe, ...) in a
// folder where the process facade takes them from while the fixture lives: on Linux small scripts
// in a folder that is the whole of PATH, on Windows this test program itself, linked under each
// name into the folder that replaces the system's folders for bare names. Each call records its
// program name, arguments, working folder and standard input, and answers with the exit code,
// standard output and standard error a test chose.
//
// The fixture also points this process's standard input at an empty file, so that a child that
// inherits it reads nothing rather than waiting on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace quillfen::testing {

struct FakeCall {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::string stdin_text;
};

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  const std::filesystem::path& bin() const { return bin_; }
  // The stand-in's file for `name` (on Windows with ".exe" added to a name without extension).
  std::filesystem::path file(const std::string& name) const;

  // A fake named `name` in the PATH folder; by default it exits 0 and prints nothing.
  void add(const std::string& name);
  void remove(const std::string& name);
  // The answer of `name` to calls whose arguments, joined by blanks, contain `when` (every call
  // when empty); other calls answer 0 with nothing.
  void answer(const std::string& name, int exit_code, const std::string& err = {}, const std::string& out = {},
              const std::string& when = {});
  // A fake that first creates `release_file` + ".started", then waits (bounded) until
  // `release_file` exists, and records in its standard input text whether it saw it.
  void add_waiting(const std::string& name, const std::filesystem::path& release_file);

  // Forgets the calls so far.
  void clear();
  // Calls so far, in the order they ended.
  std::vector<FakeCall> calls() const;
  // Waits (bounded) until `count` calls have ended, for children nobody waits for.
  std::vector<FakeCall> wait_for_calls(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Points this process's standard input at a file holding `text` (restored by the destructor).
  void set_inherited_stdin(const std::string& text);

 private:
  void write_script(const std::string& name, const std::string& prelude);

  TempDir dir_;
  std::filesystem::path bin_, log_, conf_;
  EnvVar path_;
  std::intptr_t saved_stdin_ = -1;  // the system's handle of the standard input before
};

// Windows: when this program was started as one of the stand-ins, does the stand-in's work and
// returns its exit code; nullopt when it runs as the test program.
std::optional<int> run_as_fake_program();

}  // namespace quillfen::testing
