// Stand-ins for the programs the core starts (powershell, cmd, msiexec, explorer.exe, ...): small
// scripts in a folder that is the whole of PATH while the fixture lives. Each call records its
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
  int saved_stdin_ = -1;
};

}  // namespace quillfen::testing
