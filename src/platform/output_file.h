// A file open for writing only, written in pieces: streamed downloads and unpacked entries.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_lock.h"

namespace quillfen::platform {

class OutputFile {
 public:
  // Creates the file, or empties one that exists.
  static std::expected<OutputFile, std::error_code> create(const std::filesystem::path& path);
  // Opens an existing file without creating or truncating it, its write position at `offset`
  // from the start (Windows: SetFilePointerEx with FILE_BEGIN).
  static std::expected<OutputFile, std::error_code> open_existing_at(const std::filesystem::path& path,
                                                                     std::uint64_t offset);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes every byte at the current position; an interrupted write is retried, and a write
  // that makes no progress is an error.
  std::error_code write(std::string_view bytes);
  // Closes the file; a failure here can mean data did not reach it.
  std::error_code close();

 private:
  explicit OutputFile(NativeFileHandle handle) : handle_(handle) {}
  NativeFileHandle handle_ = kNoFileHandle;
};

}  // namespace quillfen::platform
