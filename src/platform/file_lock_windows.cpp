#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32_util.h"

namespace quillfen::platform {

using win32::handle_of;

void FileLock::release() noexcept {
  if (handle_ != kNoFileHandle) ::CloseHandle(handle_of(handle_));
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

namespace {

std::expected<FileLock, LockError> lock(const std::filesystem::path& path, bool wait) {
  // Others may still open the file; only the lock is exclusive. The handle is not inheritable, so
  // a child process never keeps the lock alive.
  HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(LockError{LockFailure::Open, win32::last_error()});
  }
  OVERLAPPED at{};  // from offset 0, the whole range whatever the file's size
  const DWORD flags = wait ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  // The handle is synchronous, so a waiting call returns once the lock is granted.
  if (!::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    const std::error_code code = win32::last_error();
    ::CloseHandle(h);
    if (wait) return std::unexpected(LockError{LockFailure::Open, code});
    return std::unexpected(LockError{LockFailure::Busy, {}});
  }
  return FileLock(win32::native_handle(h));
}

}  // namespace

std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path) { return lock(path, false); }

std::expected<FileLock, LockError> wait_for_file_lock(const std::filesystem::path& path) { return lock(path, true); }

}  // namespace quillfen::platform
