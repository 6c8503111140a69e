/*
 * Implements OutputFile on Windows, converting between HANDLE and the stored handle with
 * native_handle and handle_of. Both openings ask for writing and share reading only, so others may
 * read the file while it is written but not write to or delete it. Moves empty the source, and the
 * destructor closes the file and drops the error.
 */
#include <windows.h>

#include "platform/output_file.h"
#include "platform/win32_util.h"

namespace quillfen::platform {
namespace {

using win32::handle_of;
using win32::last_error;
using win32::native_handle;

}  // namespace

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return OutputFile(native_handle(h));
}

std::expected<OutputFile, std::error_code> OutputFile::open_existing_at(const std::filesystem::path& path,
                                                                        std::uint64_t offset) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // Wrapped before the seek so a failed seek closes the handle.
  OutputFile file(native_handle(h));
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoFileHandle; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());
    handle_ = other.handle_;
    other.handle_ = kNoFileHandle;
  }
  return *this;
}

OutputFile::~OutputFile() { static_cast<void>(close()); }

std::error_code OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // At most 1 GiB goes to each WriteFile, whose count is a DWORD; a call that makes no progress
    // is an error.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ == kNoFileHandle) return {};
  const HANDLE h = handle_of(handle_);
  // Emptied before CloseHandle, so a failed close is not tried again by the destructor.
  handle_ = kNoFileHandle;
  if (!::CloseHandle(h)) return last_error();
  return {};
}

}  // namespace quillfen::platform
