// What the Windows implementations share: the one place for Windows error codes and their texts,
// UTF-16 views, and the kernel handle. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_lock.h"

namespace quillfen::platform::win32 {

// Windows error codes (winerror.h): their texts are the system's own, as UTF-8 (FormatMessageW;
// the C library's and std::system_category's go through the ANSI code page). Conditions compare
// as std::system_category's do, so std::errc tests keep working.
const std::error_category& error_category();
std::error_code error(std::uint32_t code);
// GetLastError() as such a code.
std::error_code last_error();
// The system's message for the code, without the line break it ends with; "Unknown error" when
// the system has none.
std::string error_text(std::uint32_t code);

// wchar_t is a UTF-16 code unit on Windows, so the two views share their bytes.
inline std::wstring_view wide(std::u16string_view s) { return {reinterpret_cast<const wchar_t*>(s.data()), s.size()}; }
inline std::u16string_view utf16(std::wstring_view s) {
  return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}

// The native handle of the file lock and the output file (file_lock.h), and back.
inline HANDLE handle_of(NativeFileHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeFileHandle native_handle(HANDLE h) { return reinterpret_cast<NativeFileHandle>(h); }

// A kernel handle closed when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace quillfen::platform::win32
