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

std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path) {
  // Others may still open the file; only the lock is exclusive. The handle is not inheritable, so
  // a child process never keeps the lock alive.
  HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(LockError{LockFailure::Open, win32::last_error()});
  }
  OVERLAPPED at{};  // from offset 0, the whole range whatever the file's size
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    ::CloseHandle(h);
    return std::unexpected(LockError{LockFailure::Busy, {}});
  }
  return FileLock(win32::native_handle(h));
}

}  // namespace quillfen::platform
