/*
 * Implements the file operations on POSIX systems. replace_file follows links to the target and
 * makes a temporary beside it with mkostemp under the shared name pattern. It writes the
 * temporary, sets its permissions, optionally syncs, closes it and renames it over the target,
 * then with OnDisk syncs the folder. replace_file and rename_entry ask detail::replace_failure
 * before renaming.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quillfen::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write cut short by a signal is retried, a partial one loops on the rest, and a write of
    // zero bytes is an error rather than an endless loop.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

constexpr int kMaxLinks = 40;  // as the kernel's own limit for a path
}  // namespace

std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return path;
    // A relative target is read from the link's folder: /a/cfg leading to ../b/cfg goes on to
    // /a/../b/cfg.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  // After 40 hops, as in a loop, the caller's path stands.
  return path;
}

std::error_code replace_file(const std::filesystem::path& link_or_file, std::string_view bytes, Durability durability,
                             std::filesystem::perms perms) {
  // rename(2) would put a plain file in the link's place.
  const std::filesystem::path path = link_target(link_or_file);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // For /home/u/settings.json: /home/u/.settings.json.quillfen-XXXXXX, whose six X mkostemp
  // replaces.
  std::string tmpl =
      (folder / ("." + path.filename().string() + std::string(kTemporaryMark) + std::string(kTemporaryRandom, 'X')))
          .string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  auto fail = [&](std::error_code ec) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return ec;
  };
  if (auto ec = write_all(fd, bytes)) return fail(ec);
  // mkstemp creates 0600; settings and records are ordinary user files.
  if (::fchmod(fd, static_cast<mode_t>(perms & std::filesystem::perms::mask)) != 0) return fail(last_error());
  if (durability == Durability::OnDisk && ::fsync(fd) != 0) return fail(last_error());
  // The descriptor is gone even when close fails, so only the unlink is left to do here.
  if (::close(fd) != 0) {
    const auto ec = last_error();
    ::unlink(tmpl.c_str());
    return ec;
  }
  // An injected failure skips the rename, and the target keeps its old content.
  if (const auto injected = detail::replace_failure(path); injected || ::rename(tmpl.c_str(), path.c_str()) != 0) {
    const auto ec = injected ? injected : last_error();
    ::unlink(tmpl.c_str());
    return ec;
  }
  // Syncing the folder makes the rename itself survive a crash.
  if (durability == Durability::OnDisk) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);  // best effort: the data itself is already on disk
      ::close(dfd);
    }
  }
  return {};
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const auto injected = detail::replace_failure(to)) return injected;
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return ec;
}

}  // namespace quillfen::platform
