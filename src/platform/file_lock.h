// An exclusive lock on a whole file, held as long as the handle is open (Windows: LockFileEx with
// LOCKFILE_EXCLUSIVE_LOCK, and LOCKFILE_FAIL_IMMEDIATELY where it does not wait).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quillfen::platform {

// The system's handle of the open file, wide enough for a descriptor or a Windows HANDLE; -1 is
// none (INVALID_HANDLE_VALUE on Windows).
using NativeFileHandle = std::intptr_t;
inline constexpr NativeFileHandle kNoFileHandle = -1;

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(NativeFileHandle handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoFileHandle; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // closing the handle is the only release

  bool held() const { return handle_ != kNoFileHandle; }

 private:
  void release() noexcept;

  NativeFileHandle handle_ = kNoFileHandle;
};

enum class LockFailure { Open, Busy };

struct LockError {
  LockFailure failure;
  std::error_code code;  // the open failure's code
};

// Opens (creating, never truncating) and locks. Another handle, of this process or another,
// that holds the lock makes it fail with Busy at once.
std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path);
// The same, but waits while another handle holds the lock, for a short read-change-write that two
// copies of the program may start at once; fails only with Open.
std::expected<FileLock, LockError> wait_for_file_lock(const std::filesystem::path& path);

}  // namespace quillfen::platform
