/*
 * Linux side of the updater. The package is a mkostemp file beside the program, written through
 * its descriptor. Its Impl closes and unlinks it on destruction unless install_update has taken
 * it. Installing sets the old file's mode, syncs, closes, then renames over the program file and
 * clears the path, so the file survives.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "shell/os_text.h"
#include "shell/updater.h"

namespace quillfen::shell {
namespace {

// Used for every create, write, clear and install failure, naming the program file rather than the
// temporary one.
std::string cannot_replace(const std::filesystem::path& target, int err) {
  return fmt::format("无法安装更新：不能替换程序文件 {}：{}。请确认对程序所在的文件夹有写入权限后重试。",
                     target.string(), os_text(err));
}

std::string package_prefix(const std::filesystem::path& target) {
  // For "/opt/app/larch" the prefix is ".larch.update-", a hidden name in the same folder.
  return "." + target.filename().string() + ".update-";
}

}  // namespace

std::string update_target() {
  utsname u{};
  // If uname fails, the name falls back to "linux-x86_64"; otherwise the machine field is used, so
  // "aarch64" gives "linux-aarch64".
  if (::uname(&u) != 0) return "linux-x86_64";
  std::string machine = u.machine;
  return "linux-" + machine;
}

std::filesystem::path package_folder(const std::filesystem::path& target) { return target.parent_path(); }

void after_update_installed() {}

struct PackageFile::Impl {
  std::filesystem::path target;
  std::filesystem::path path;
  int fd = -1;

  // After install_update, fd is -1 and path is empty, so nothing is closed or removed; a
  // moved-from PackageFile holds no Impl at all.
  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

PackageFile::PackageFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

std::expected<PackageFile, std::string> PackageFile::create(const std::filesystem::path& target) {
  // Beside the program file, so that installing is a rename(2) within one file system.
  std::string name = (target.parent_path() / (package_prefix(target) + "XXXXXX")).string();
  // mkostemp fills the six X in place, so name ends up as the real path, and creates the file
  // exclusively. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot_replace(target, errno));
  auto impl = std::make_unique<Impl>();
  impl->target = target;
  impl->path = name;
  impl->fd = fd;
  return PackageFile(std::move(impl));
}

const std::filesystem::path& PackageFile::path() const { return impl_->path; }

std::expected<void, std::string> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // Loops because write may take only part of the bytes, and retries when interrupted by a
    // signal.
    const ssize_t n = ::write(impl_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(cannot_replace(impl_->target, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> PackageFile::clear() {
  // Rewinding is needed as well as truncating: with the offset left at the old end, the next write
  // would leave a gap of zeros before the new data.
  if (::ftruncate(impl_->fd, 0) != 0 || ::lseek(impl_->fd, 0, SEEK_SET) != 0) {
    return std::unexpected(cannot_replace(impl_->target, errno));
  }
  return {};
}

bool is_package_file_name(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = package_prefix(target);
  // Matches what create makes: the prefix followed by exactly the six alphanumeric characters
  // mkostemp chose, such as ".larch.update-a1B2c3".
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::expected<void, std::string> install_update(const std::filesystem::path& target, PackageFile package) {
  PackageFile::Impl& file = *package.impl();
  struct stat st {};
  // The target must already exist, since its mode is copied onto the package.
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(cannot_replace(target, errno));
  // The program file is either the old or the new one, never a half-written mix, and the running
  // process keeps its own copy open meanwhile.
  if (::fchmod(file.fd, st.st_mode & 07777) != 0) return std::unexpected(cannot_replace(target, errno));
  // Flushes the data before the rename, so the renamed file is complete on disk.
  if (::fsync(file.fd) != 0) return std::unexpected(cannot_replace(target, errno));
  // fd is set to -1 before close, so the destructor never closes it a second time, even when close
  // fails.
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(cannot_replace(target, errno));
  // Within one file system, rename replaces the target in a single step.
  if (::rename(file.path.c_str(), target.c_str()) != 0) return std::unexpected(cannot_replace(target, errno));
  file.path.clear();  // installed: nothing left to remove
  return {};
}

}  // namespace quillfen::shell
