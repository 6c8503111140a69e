/*
 * Implements FileLock on Linux with flock on a descriptor opened read-write and created if
 * missing; the lock lasts as long as the descriptor, so release closes it, and a move hands the
 * descriptor over and leaves the source empty.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quillfen::platform {

void FileLock::release() noexcept {
  if (handle_ != kNoFileHandle) ::close(static_cast<int>(handle_));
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
  // flock belongs to the open file description, so two opens in one process exclude each other,
  // and O_CLOEXEC keeps child processes from inheriting the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(LockError{LockFailure::Open, std::error_code(errno, std::system_category())});
  // Only the waiting call retries when a signal interrupts flock; in the non-blocking call any
  // failure, whatever its errno, is reported as Busy without a code.
  int taken = 0;
  do {
    taken = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (taken != 0 && wait && errno == EINTR);
  if (taken != 0) {
    // errno is read before close, which could change it.
    const std::error_code code(errno, std::system_category());
    ::close(fd);
    if (wait) return std::unexpected(LockError{LockFailure::Open, code});
    return std::unexpected(LockError{LockFailure::Busy, {}});
  }
  return FileLock(static_cast<NativeFileHandle>(fd));
}

}  // namespace

std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path) { return lock(path, false); }

std::expected<FileLock, LockError> wait_for_file_lock(const std::filesystem::path& path) { return lock(path, true); }

}  // namespace quillfen::platform
