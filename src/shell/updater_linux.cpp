#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "shell/updater.h"

namespace quillfen::shell {
namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string cannot_replace(const std::filesystem::path& target, int err) {
  return fmt::format("无法安装更新：不能替换程序文件 {}：{}。请确认对程序所在的文件夹有写入权限后重试。",
                     target.string(), os_text(err));
}

}  // namespace

std::string update_target() {
  utsname u{};
  if (::uname(&u) != 0) return "linux-x86_64";
  std::string machine = u.machine;
  return "linux-" + machine;
}

std::expected<void, std::string> install_update(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(cannot_replace(target, errno));

  // A sibling temporary file and rename(2): the program file is either the old or the new one,
  // never a half-written mix, and the running process keeps its own copy open meanwhile.
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(cannot_replace(target, errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(cannot_replace(target, err));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(cannot_replace(target, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(cannot_replace(target, err));
  }
  return {};
}

}  // namespace quillfen::shell
