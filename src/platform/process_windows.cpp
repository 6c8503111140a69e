// Child processes on CreateProcessW, the program always named by its file (lpApplicationName), so
// that the system never searches for it. The command line is built by join_command_line, so that
// the child's C runtime (or CommandLineToArgvW) splits it back into the arguments as given.
#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/win32_util.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

using win32::last_error;

std::expected<std::wstring, std::error_code> command_line(const ProcessSpec& spec) {
  std::vector<std::u16string> args;
  args.reserve(spec.args.size());
  for (const auto& arg : spec.args) {
    auto wide = text::utf8_to_utf16(arg);
    if (!wide) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    args.push_back(std::move(*wide));
  }
  const std::wstring program = spec.program.wstring();
  if (!spec.verbatim_args) return std::wstring(win32::wide(join_command_line(win32::utf16(program), args)));
  std::u16string line = join_command_line(win32::utf16(program), {});
  for (const auto& arg : args) line.append(u" ").append(arg);
  return std::wstring(win32::wide(line));
}

// The system's own folders, where bare names are taken from (or the tests' folders instead).
std::vector<std::filesystem::path> program_folders() {
  auto folders = detail::system_program_folders();
  if (!folders.empty()) return folders;
  wchar_t buffer[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) {
    const std::filesystem::path system(std::wstring(buffer, n));
    folders.push_back(system);
    folders.push_back(system / L"WindowsPowerShell" / L"v1.0");
  }
  n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) folders.emplace_back(std::wstring(buffer, n));
  return folders;
}

// The program's file, for lpApplicationName: a path as it stands, a bare name from the system's
// folders only.
std::expected<std::wstring, std::error_code> application_name(const std::filesystem::path& program) {
  if (program.has_parent_path() || program.has_root_name() || program.has_root_directory()) return program.wstring();
  std::filesystem::path name = program;
  if (!name.has_extension()) name += L".exe";
  for (const auto& folder : program_folders()) {
    const std::filesystem::path candidate = folder / name;
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return candidate.wstring();
    }
  }
  return std::unexpected(win32::error(ERROR_FILE_NOT_FOUND));
}

// The child's end of a pipe is inheritable, ours is not.
std::error_code make_pipe(win32::UniqueHandle* ours, win32::UniqueHandle* theirs) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return last_error();
  ours->reset(read);
  theirs->reset(write);
  if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return last_error();
  return {};
}

void read_all(HANDLE pipe, std::string* sink) {
  char buffer[16384];
  DWORD n = 0;
  // Ends with ERROR_BROKEN_PIPE once every writer has closed its end.
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
}

// Only the three standard handles reach the child, even while another thread of this process
// creates inheritable handles for a child of its own.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

std::expected<ProcessOutput, std::error_code> run_captured(const ProcessSpec& spec) {
  detail::notify_process_observer(spec);
  auto line = command_line(spec);
  if (!line) return std::unexpected(line.error());
  const auto program = application_name(spec.program);
  if (!program) return std::unexpected(program.error());

  win32::UniqueHandle out_read, out_write, err_read, err_write;
  if (auto ec = make_pipe(&out_read, &out_write)) return std::unexpected(ec);
  if (auto ec = make_pipe(&err_read, &err_write)) return std::unexpected(ec);
  // An empty standard input: the child reads the end at once.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input.valid()) return std::unexpected(last_error());

  HandleList handles({input.get(), out_write.get(), err_write.get()});
  if (!handles.ok()) return std::unexpected(last_error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = handles.get();
  const std::wstring folder = spec.working_dir ? spec.working_dir->wstring() : std::wstring();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE,
                        spec.creation_flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        spec.working_dir ? folder.c_str() : nullptr, &startup.StartupInfo, &started)) {
    return std::unexpected(last_error());
  }
  win32::UniqueHandle process(started.hProcess);
  ::CloseHandle(started.hThread);
  // Only the child holds the write ends now, so the reads end when it does.
  input.reset();
  out_write.reset();
  err_write.reset();

  ProcessOutput result;
  // Both pipes at once: a child that fills one while we wait on the other cannot stall.
  std::thread err_reader([&] { read_all(err_read.get(), &result.err); });
  read_all(out_read.get(), &result.out);
  err_reader.join();

  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error());
  result.exit_code = code;
  return result;
}

std::expected<void, std::error_code> start_detached(const ProcessSpec& spec) {
  detail::notify_process_observer(spec);
  auto line = command_line(spec);
  if (!line) return std::unexpected(line.error());
  const auto program = application_name(spec.program);
  if (!program) return std::unexpected(program.error());
  // The caller's standard handles, as inheritable copies: only they reach the child.
  HANDLE own[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                  ::GetStdHandle(STD_ERROR_HANDLE)};
  win32::UniqueHandle copies[3];
  std::vector<HANDLE> inherited;
  for (int i = 0; i < 3; ++i) {
    HANDLE copy = nullptr;
    if (own[i] != nullptr && own[i] != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own[i], ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      copies[i].reset(copy);
      inherited.push_back(copy);
    }
  }
  std::optional<HandleList> handles;
  if (!inherited.empty()) {
    handles.emplace(inherited);
    if (!handles->ok()) return std::unexpected(last_error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = copies[0].valid() ? copies[0].get() : nullptr;
  startup.StartupInfo.hStdOutput = copies[1].valid() ? copies[1].get() : nullptr;
  startup.StartupInfo.hStdError = copies[2].valid() ? copies[2].get() : nullptr;
  startup.lpAttributeList = handles ? handles->get() : nullptr;
  const std::wstring folder = spec.working_dir ? spec.working_dir->wstring() : std::wstring();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, handles ? TRUE : FALSE,
                        spec.creation_flags | CREATE_UNICODE_ENVIRONMENT | (handles ? EXTENDED_STARTUPINFO_PRESENT : 0),
                        nullptr, spec.working_dir ? folder.c_str() : nullptr, &startup.StartupInfo, &started)) {
    return std::unexpected(last_error());
  }
  // Nobody waits for it: nothing of it is kept.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace quillfen::platform
