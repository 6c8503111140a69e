/*
 * Installs Codex on request. It reads the gateway's manifest, picks an entry (by exact name, or
 * else the first that looks like a Windows build), and downloads it into the temp folder, checked
 * against the manifest's SHA-256 when the manifest gives one. A ZIP is unpacked into "extracted":
 * a Store package found there is installed, otherwise an installer found there is started. Any
 * other package is started as it is. The account lock is only tried, so a second request fails at
 * once with the busy text, and setup.lock is held until return.
 */
#include "install/codex_install.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "core/folders.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/file_names.h"
#include "install/installer.h"
#include "install/msix.h"
#include "newapi/gateway.h"
#include "platform/folders.h"
#include "support/text.h"
#include "support/url/url.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kWindowsHints = {"windows", "win64", "win32", ".exe", ".msi"};

// A non-blank stated platform decides alone. "Win64" lowers to "win64", which holds "win", so the
// result is true; "linux" gives false even for a name ending in ".exe". Only without a platform do
// the name and description count, and any one hint is enough.
bool suits_windows(const ResourceFile& file) {
  if (file.platform) {
    const std::string platform = text::to_lower_unicode(text::trim(*file.platform));
    if (!platform.empty()) return platform.find("win") != std::string::npos;
  }
  const std::string described = text::to_lower_unicode(file.name + " " + file.description);
  for (const auto hint : kWindowsHints) {
    if (described.find(hint) != std::string::npos) return true;
  }
  return false;
}

Result<fs::path> download_folder() {
  const auto temp = platform::known_folder(platform::KnownFolder::Temp);
  if (!temp) return std::unexpected(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  return make_folder(*temp / "quillfen" / "codex");
}

// Empties the unpack folder. Only a folder is removed: a file of that name (a
// package named "extracted") stays, and creating the folder then fails.
Result<void> recreate_unpack_folder(const fs::path& unpack) {
  std::error_code ec;
  // symlink_status keeps a link of that name from being taken for a folder, so remove_all never
  // runs through it. Errors are ignored here and surface in make_folder.
  if (fs::is_directory(fs::symlink_status(unpack, ec))) fs::remove_all(unpack, ec);
  TRY(make_folder(unpack));
  return {};
}

void emit(std::string_view phase, std::uint64_t downloaded, std::uint64_t total) {
  emit_install_progress(InstallProgress{std::string(phase), downloaded, total, 100});
}

std::string nothing_to_run(const fs::path& unpack) {
  const auto lines = list_extracted_entries(unpack);
  std::string listing;
  for (const auto& line : lines) {
    if (!listing.empty()) listing += '\n';
    listing += line;
  }
  // An empty listing is replaced by a note that unpacking may have failed.
  if (lines.empty()) listing = "（空 —— 解压可能失败）";
  return fmt::format(
      "在 {} "
      "里没找到可执行的安装程序（.exe/.msi/.msix/.appx/.dmg/"
      ".pkg）。\n解压出的内容如下（最多列 40 项）：\n{}",
      text::path_text(unpack), listing);
}

}  // namespace

ojson InstallResult::to_json() const {
  ojson out = ojson::object();
  out["file_name"] = file_name;
  out["version"] = version;
  out["installer_path"] = installer_path;
  out["completed"] = completed;
  return out;
}

// Matching by name is exact and case-sensitive. The pointer returned points into `files` and is
// valid only while that vector lives. When nothing suits, the error lists every name, separated by
// "、".
Result<const ResourceFile*> choose_package(const std::vector<ResourceFile>& files,
                                           const std::optional<std::string>& name) {
  if (name) {
    for (const auto& file : files) {
      if (file.name == *name) return &file;
    }
    return std::unexpected(AppError::message(fmt::format("清单中没有: {}", *name)));
  }
  for (const auto& file : files) {
    if (suits_windows(file)) return &file;
  }
  std::string names;
  for (const auto& file : files) {
    if (!names.empty()) names += "、";
    names += file.name;
  }
  return std::unexpected(
      AppError::message(fmt::format("未在清单中找到匹配当前系统的安装包。可选：{}（可手动指定）", names)));
}

Result<InstallResult> install_codex(AppState& state, const std::optional<std::string>& name) {
  if (!state.account_lock.try_lock()) return std::unexpected(AppError::message(kInstallBusyText));
  // Adopting the lock that try_lock took releases it on every return, including each early TRY.
  const std::unique_lock account(state.account_lock, std::adopt_lock);
  const fs::path data = TRY(data_dir());
  // The lock lives as this object, so it is held until the function returns.
  const SetupLock setup_lock = TRY(acquire_setup_lock(data / "setup.lock"));
  const std::string base = state.settings.read([](const Settings& s) { return s.newapi_base; });

  const auto files = TRY(fetch_codex_manifest(state));
  const ResourceFile& entry = *TRY(choose_package(files, name));
  // The name becomes both a URL path segment and a file name in the download folder, so anything
  // else is refused before a download.
  if (!is_plain_file_name(entry.name)) {
    return std::unexpected(
        AppError::message(fmt::format("清单中的安装包名称不是单纯的文件名，已拒绝下载: {}", entry.name)));
  }

  const std::string url = join_url(base, "/resources/codex/" + url::encode_path_segment(entry.name));
  const fs::path folder = TRY(download_folder());
  const fs::path package = folder / text::to_path(entry.name);
  DownloadOptions options;
  options.sha256 = entry.sha256;
  const std::uint64_t announced = TRY(download_package(*state.client, url, package, options));

  std::error_code ec;
  const auto on_disk = fs::file_size(package, ec);
  // An unreadable size counts as 0. The announced total is preferred, and the size on disk is used
  // only when the server announced none.
  const std::uint64_t size = ec ? 0 : on_disk;
  const std::uint64_t total = announced != 0 ? announced : size;
  emit("extract", size, total);

  const fs::path unpack = folder / "extracted";
  TRY(recreate_unpack_folder(unpack));

  std::optional<fs::path> installer;
  // Lowercased, so that "Codex.ZIP" is unpacked too.
  if (text::to_lower_unicode(entry.name).ends_with(".zip")) {
    if (auto unpacked = extract_zip_file(package, unpack, kPackageUnpackLimits); !unpacked) {
      // Kept, it would fail the same way on every later run.
      discard_package(package);
      return std::unexpected(AppError::message(
          fmt::format("安装包 {} 无法解压（{}），已删除安装包，请重试", entry.name, error_message(unpacked.error()))));
    }
    // A Store package wins over any installer. Only this path reports completed as true.
    if (const auto msix = find_msix_package(unpack)) {
      emit("run", size, total);
      TRY(install_msix_package(unpack, *msix));
      emit("done", size, total);
      return InstallResult{entry.name, entry.version, text::path_text(*msix), true};
    }
    installer = TRY(find_installer(unpack));
  } else {
    // A package that is not a ZIP is taken as the installer itself.
    installer = package;
  }
  if (!installer) return std::unexpected(AppError::message(nothing_to_run(unpack)));

  emit("run", size, total);
  TRY(launch_installer(*installer));
  emit("done", size, total);
  return InstallResult{entry.name, entry.version, text::path_text(*installer), false};
}

Result<ojson> cmd_install_codex(AppState& state, const Args& args) {
  // The name is optional; without it, choose_package picks by platform.
  const auto name = TRY(args.optional_text("name"));
  const InstallResult result = TRY(install_codex(state, name));
  return result.to_json();
}

}  // namespace quillfen::install
