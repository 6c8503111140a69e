// An exclusive, non-waiting lock on a whole file, held as long as the handle is open
// (Windows: LockFileEx with LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY).
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace quillfen::platform {

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // closing the handle is the only release

  bool held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

enum class LockFailure { Open, Busy };

struct LockError {
  LockFailure failure;
  std::error_code code;  // the open failure's code
};

// Opens (creating, never truncating) and locks. Another handle, of this process or another,
// that holds the lock makes it fail with Busy at once.
std::expected<FileLock, LockError> lock_file_exclusive(const std::filesystem::path& path);

}  // namespace quillfen::platform
