// The stand-ins here are shell scripts, found on PATH.
#include "support/fake_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace quillfen::testing {
namespace {

namespace fs = std::filesystem;

// Looks in /usr/bin, then /bin, so the scripts call cat, mktemp and sleep by full path, because
// the constructor gives PATH as the bin folder alone. Throws when neither folder holds an
// executable of that name.
std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    const std::string candidate = std::string(dir) + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("fake programs need " + name);
}

// Wraps the path in single quotes for the shell and turns each quote inside into '\'' (close,
// escaped quote, reopen), so a'b comes out as 'a'\''b'.
std::string sh_quoted(const fs::path& p) {
  std::string out = "'";
  for (const char c : p.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// O_CLOEXEC keeps the spare descriptor out of started programs; after dup2, descriptor 0 refers to
// the file, so the spare is closed.
void redirect_stdin(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
}

}  // namespace

FakePrograms::FakePrograms()
    : bin_(dir_.path() / "bin"), log_(dir_.path() / "log"), conf_(dir_.path() / "conf"), path_("PATH", bin_.string()) {
  fs::create_directories(bin_);
  fs::create_directories(log_);
  fs::create_directories(conf_);
  // Keeps a close-on-exec copy of the test's own standard input at descriptor 3 or above, for the
  // destructor to restore; -1 when standard input was not open.
  saved_stdin_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  set_inherited_stdin("");
}

FakePrograms::~FakePrograms() {
  // When nothing was saved, the fixture's file at descriptor 0 is closed rather than left open.
  if (saved_stdin_ >= 0) {
    ::dup2(static_cast<int>(saved_stdin_), STDIN_FILENO);
    ::close(static_cast<int>(saved_stdin_));
  } else {
    ::close(STDIN_FILENO);
  }
}

void FakePrograms::set_inherited_stdin(const std::string& text) {
  // The counter gives each call a fresh file, so a file that an earlier child inherited is never
  // rewritten under it.
  static int counter = 0;
  const fs::path file = dir_.path() / ("stdin-" + std::to_string(++counter));
  write_file(file, text);
  redirect_stdin(file);
}

void FakePrograms::write_script(const std::string& name, const std::string& prelude) {
  const std::string cat = tool("cat"), mktemp = tool("mktemp");
  const std::string conf = sh_quoted(conf_ / name);
  std::string s = "#!/bin/sh\n";
  s += prelude;
  // Each call records into a new folder of its own under log; the script exits with 99 when the
  // folder cannot be made.
  s += "d=$(" + mktemp + " -d " + sh_quoted(log_) + "/call.XXXXXX) || exit 99\n";
  s += "printf '%s' \"${0##*/}\" > \"$d/program\"\n";
  s += "i=0\nfor a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$d/arg.$i\"; done\n";
  s += "echo $i > \"$d/argc\"\n";
  s += "pwd -P > \"$d/cwd\"\n";
  // A prelude that set seen, as add_waiting's does, has that word recorded in place of standard
  // input.
  s += "if [ -n \"$seen\" ]; then printf '%s' \"$seen\" > \"$d/stdin\"; else " + cat + " > \"$d/stdin\"; fi\n";
  s += "code=0\n";
  // The configured answer applies only when the .exit file exists and the joined arguments contain
  // the .when text; otherwise the code stays 0 and nothing is printed.
  s += "if [ -f " + conf + ".exit ]; then\n";
  s += "  when=$(" + cat + " " + conf + ".when)\n";
  s += "  case \"$*\" in *\"$when\"*)\n";
  s += "    code=$(" + cat + " " + conf + ".exit)\n";
  s += "    " + cat + " " + conf + ".err >&2\n";
  s += "    " + cat + " " + conf + ".out ;;\n";
  s += "  esac\n";
  s += "fi\n";
  // Appending the call folder as the last step gives the order in which calls finished.
  s += "echo \"$d\" >> " + sh_quoted(log_ / "order") + "\n";
  s += "exit $code\n";
  const fs::path file = bin_ / name;
  write_file(file, s);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void FakePrograms::add(const std::string& name) { write_script(name, "seen=\n"); }

void FakePrograms::add_waiting(const std::string& name, const fs::path& release_file) {
  const std::string file = sh_quoted(release_file), sleep = tool("sleep");
  write_script(name, ": > " + sh_quoted(fs::path(release_file.string() + ".started")) +
                         "\nseen=timed-out\nn=0\n"
                         "while [ $n -lt 400 ]; do if [ -e " +
                         file + " ]; then seen=released; break; fi; n=$((n+1)); " + sleep + " 0.05; done\n");
}

void FakePrograms::remove(const std::string& name) { fs::remove(bin_ / name); }

fs::path FakePrograms::file(const std::string& name) const { return bin_ / name; }

}  // namespace quillfen::testing
