/*
 * Implements OutputFile on POSIX with the file descriptor kept in handle_. create and
 * open_existing_at refuse names with a NUL and open with close-on-exec. A move hands the
 * descriptor over and empties the source, so one object closes it. close empties handle_ first, so
 * a second close, and the destructor's, does nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/output_file.h"

namespace quillfen::platform {
namespace {

std::error_code errno_error() { return {errno, std::generic_category()}; }

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

std::expected<OutputFile, std::error_code> OutputFile::create(const std::filesystem::path& path) {
  // The system would cut the name at a NUL and write elsewhere.
  if (holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // New files get 0644, less the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error());
  return OutputFile(fd);
}

std::expected<OutputFile, std::error_code> OutputFile::open_existing_at(const std::filesystem::path& path,
                                                                        std::uint64_t offset) {
  if (holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error());
  // Wrapped before the seek so a failed seek closes the descriptor when file goes out of scope.
  OutputFile file(fd);
  // An offset above INT64_MAX, such as 2^63, is refused as invalid_argument before lseek is
  // called.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    const auto ec = offset > static_cast<std::uint64_t>(INT64_MAX) ? std::make_error_code(std::errc::invalid_argument)
                                                                   : errno_error();
    return std::unexpected(ec);
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoFileHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The old file's close error is dropped.
    close();
    handle_ = std::exchange(other.handle_, kNoFileHandle);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

std::error_code OutputFile::write(std::string_view bytes) {
  if (handle_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(handle_, kNoFileHandle));
  // EINTR counts as success; the close is never retried.
  if (::close(fd) != 0 && errno != EINTR) return errno_error();
  return {};
}

}  // namespace quillfen::platform
