/*
 * Resolves the program's folders from the platform's known folders and turns the platform's lock
 * outcomes into AppError values: an open failure is an Io error, and a setup lock held elsewhere
 * becomes the busy Config text.
 */
#include "core/folders.h"

#include <fmt/format.h>

#include "platform/folders.h"
#include "support/text.h"

namespace quillfen {

Result<std::filesystem::path> make_folder(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  // create_directories reports success when a file of that name is in the way.
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(AppError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  return dir;
}

Result<std::filesystem::path> data_dir() {
  auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming) return std::unexpected(AppError::config("无法确定系统配置目录"));
  return make_folder(*roaming / "quillfen");
}

Result<std::filesystem::path> codex_home() {
  auto profile = platform::known_folder(platform::KnownFolder::Profile);
  if (!profile) return std::unexpected(AppError::config("无法确定用户主目录"));
  return *profile / ".codex";
}

Result<SetupLock> acquire_setup_lock(const std::filesystem::path& path) {
  auto lock = platform::lock_file_exclusive(path);
  if (lock) return std::move(*lock);
  // Every failure other than Open is reported as the lock being held by another copy, using
  // kSetupBusyText.
  if (lock.error().failure == platform::LockFailure::Open) return std::unexpected(AppError::io(lock.error().code));
  return std::unexpected(AppError::config(kSetupBusyText));
}

Result<platform::FileLock> wait_for_data_lock(std::string_view name) {
  // data_dir creates the data folder, so the lock file's parent exists before the wait starts; a
  // failing data_dir ends the call with its own error.
  const auto file = TRY(data_dir()) / text::to_path(name);
  auto lock = platform::wait_for_file_lock(file);
  if (lock) return std::move(*lock);
  return std::unexpected(AppError::io(fmt::format("无法打开锁文件 {}（{}），本次操作未执行；请检查该文件夹的权限后重试",
                                                  text::path_text(file), os_error_text(lock.error().code))));
}

}  // namespace quillfen
