#include <windows.h>

#include "platform/file_lock.h"

namespace quillfen::platform {
namespace {

HANDLE as_handle(NativeFileHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void FileLock::release() noexcept {
  if (handle_ != kNoFileHandle) ::CloseHandle(as_handle(handle_));
  handle_ = kNoFileHandle;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = kNoFileHandle;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path) {
  // Others may still open the file; only the lock is exclusive. The handle is not inheritable, so
  // a child process never keeps the lock alive.
  HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return std::unexpected(
        LockError{LockFailure::Open, std::error_code(static_cast<int>(error), std::system_category())});
  }
  OVERLAPPED at{};  // from offset 0, the whole range whatever the file's size
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    ::CloseHandle(h);
    return std::unexpected(LockError{LockFailure::Busy, {}});
  }
  return FileLock(reinterpret_cast<NativeFileHandle>(h));
}

}  // namespace quillfen::platform
