// The stand-ins here are this test program, linked into the folder under each name; run under
// such a name it records the call and answers instead of running the tests.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/text.h"

namespace quillfen::testing {
namespace {

namespace fs = std::filesystem;

// While a fixture lives, its folder and the test program's own file, for every process it starts:
// any other program file that this test program was copied to is a stand-in too.
constexpr char kRootVariable[] = "QUILLFEN_FAKE_PROGRAMS";
// Holds the test program's own path, so run_as_fake_program can tell the test run apart from a
// copy started under another file name.
constexpr char kTestProgramVariable[] = "QUILLFEN_TEST_PROGRAM";

// 32768 wide characters covers the longest extended path; the string is then cut to the length
// GetModuleFileNameW returns.
fs::path this_program() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Widens each UTF-16 unit into char16_t and converts lossily, so an unpaired surrogate still gives
// text.
std::string utf8(std::wstring_view s) { return text::utf16_to_utf8_lossy(std::u16string(s.begin(), s.end())); }

// Anything whose attributes can be read counts, whether file or folder.
bool present(const fs::path& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder of its own under `log` for one call.
fs::path new_call_folder(const fs::path& log) {
  // Names join the process id with a counter shared by all threads; on a name clash the inner
  // index grows until CreateDirectoryW succeeds, while any other failure throws.
  static std::atomic<unsigned> counter{0};
  for (unsigned i = 0;; ++i) {
    const fs::path d = log / ("call." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++counter) +
                              "." + std::to_string(i));
    if (::CreateDirectoryW(d.c_str(), nullptr)) return d;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("fake program: no call folder");
  }
}

// Reads until end of input or an error; a null or invalid handle gives empty text.
std::string read_all(HANDLE h) {
  std::string out;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

void write_to(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  if (!bytes.empty())
    ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

FakePrograms::FakePrograms()
    : bin_(dir_.path() / "bin"),
      log_(dir_.path() / "log"),
      conf_(dir_.path() / "conf"),
      path_("PATH", text::path_text(bin_)) {
  fs::create_directories(bin_);
  fs::create_directories(log_);
  fs::create_directories(conf_);
  set_process_variable(kRootVariable, text::path_text(dir_.path()));
  set_process_variable(kTestProgramVariable, text::path_text(this_program()));
  // Makes the platform facade look for system programs in the bin folder alone; the destructor
  // clears this again.
  platform::set_system_program_folders({bin_});
  // The original handle is kept as a number to put back at the end; set_inherited_stdin never
  // closes it.
  saved_stdin_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_INPUT_HANDLE));
  set_inherited_stdin("");
}

FakePrograms::~FakePrograms() {
  platform::set_system_program_folders({});
  set_process_variable(kRootVariable, std::nullopt);
  set_process_variable(kTestProgramVariable, std::nullopt);
  // The handle in place at the end was opened by set_inherited_stdin and is closed only after the
  // original is restored.
  HANDLE ours = ::GetStdHandle(STD_INPUT_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(saved_stdin_));
  ::CloseHandle(ours);
}

void FakePrograms::set_inherited_stdin(const std::string& text) {
  static int counter = 0;
  const fs::path file = dir_.path() / ("stdin-" + std::to_string(++counter));
  write_file(file, text);
  // Wide sharing keeps the file open to other readers, writers and deleters while this handle
  // holds it.
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + text::path_text(file));
  HANDLE previous = ::GetStdHandle(STD_INPUT_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, h);
  // Each earlier file handle is closed when it is replaced, but the saved original never is.
  if (previous != reinterpret_cast<HANDLE>(saved_stdin_)) ::CloseHandle(previous);
}

fs::path FakePrograms::file(const std::string& name) const {
  fs::path file = bin_ / text::to_path(name);
  // A name without an extension gets .exe, so "git" becomes bin/git.exe while "tool.cmd" stays as
  // given.
  if (!file.has_extension()) file += L".exe";
  return file;
}

void FakePrograms::write_script(const std::string& name, const std::string& prelude) {
  const fs::path target = file(name);
  remove(name);
  const fs::path program = this_program();
  // A hard link costs nothing; where the folders lie on different volumes, a copy.
  if (!::CreateHardLinkW(target.c_str(), program.c_str(), nullptr) &&
      !::CopyFileW(program.c_str(), target.c_str(), FALSE)) {
    throw std::runtime_error("cannot place the stand-in " + name);
  }
  write_file(conf_ / (text::path_text(target.filename()) + ".name"), name);
  // An empty prelude means no waiting, so a .wait file left by an earlier add_waiting is removed.
  if (prelude.empty()) {
    fs::remove(conf_ / (name + ".wait"));
  } else {
    write_file(conf_ / (name + ".wait"), prelude);
  }
}

void FakePrograms::add(const std::string& name) { write_script(name, ""); }

void FakePrograms::add_waiting(const std::string& name, const fs::path& release_file) {
  write_script(name, text::path_text(release_file));
}

// A link of this running program cannot be deleted, but it can be moved out of the way.
void FakePrograms::remove(const std::string& name) {
  static std::atomic<int> counter{0};
  // A fresh target name in conf for each removal keeps repeated removals of one name from
  // colliding.
  const fs::path gone = conf_ / ("removed-" + std::to_string(++counter) + ".exe");
  ::MoveFileExW(file(name).c_str(), gone.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::optional<int> run_as_fake_program() {
  const auto root = process_variable(kRootVariable);
  const auto test_program = process_variable(kTestProgramVariable);
  const fs::path program = this_program();
  if (!root || !test_program || text::to_path(*test_program) == program) return std::nullopt;
  const fs::path conf = text::to_path(*root) / "conf", log = text::to_path(*root) / "log";
  const std::string file_name = text::path_text(program.filename());
  // Without a .name file, the file name itself, extension included, is used.
  const std::string name = present(conf / (file_name + ".name")) ? read_file(conf / (file_name + ".name")) : file_name;

  std::string seen;
  // As in the Linux script, creates the .started file and then polls for the release file up to
  // 400 times at 50 ms; the outcome is recorded in place of standard input.
  if (present(conf / (name + ".wait"))) {
    const fs::path release = text::to_path(read_file(conf / (name + ".wait")));
    write_file(fs::path(release.native() + L".started"), "");
    seen = "timed-out";
    for (int n = 0; n < 400; ++n) {
      if (present(release)) {
        seen = "released";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  const fs::path d = new_call_folder(log);
  write_file(d / "program", name);
  int count = 0;
  // Index 0 is the program itself, so arguments are numbered from 1 and joined with single spaces
  // for the .when match; "a" and "b c" join as "a b c".
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string joined;
  for (int i = 1; i < count; ++i) {
    const std::string arg = utf8(argv[i]);
    write_file(d / ("arg." + std::to_string(i)), arg);
    joined += (i > 1 ? " " : "") + arg;
  }
  ::LocalFree(argv);
  // A count of 0 from a failed split records 0 arguments rather than -1.
  write_file(d / "argc", std::to_string(count > 0 ? count - 1 : 0) + "\n");
  std::wstring cwd(32768, L'\0');
  cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  write_file(d / "cwd", utf8(cwd) + "\n");
  write_file(d / "stdin", seen.empty() ? read_all(::GetStdHandle(STD_INPUT_HANDLE)) : seen);

  int code = 0;
  if (present(conf / (name + ".exit"))) {
    // An empty .when text matches every call, since find of an empty string succeeds at position
    // 0.
    if (joined.find(read_file(conf / (name + ".when"))) != std::string::npos) {
      // std::stoi throws when the .exit file does not start with a number.
      code = std::stoi(read_file(conf / (name + ".exit")));
      write_to(STD_ERROR_HANDLE, read_file(conf / (name + ".err")));
      write_to(STD_OUTPUT_HANDLE, read_file(conf / (name + ".out")));
    }
  }
  // One write of the whole line, appended: calls that end together do not mix their lines.
  const std::string line = text::path_text(d) + "\n";
  HANDLE order = ::CreateFileW((log / "order").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(order, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(order);
  return code;
}

}  // namespace quillfen::testing
