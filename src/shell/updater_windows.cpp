// The update's OS part on Windows: the package is an installer, downloaded into the user's
// temporary folder and started from there; the application then ends so that it can replace the
// program.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/win32_util.h"
#include "shell/os_text.h"
#include "shell/updater.h"
#include "support/text.h"

namespace quillfen::shell {
namespace {

namespace win32 = platform::win32;

// How many random characters a package name carries; is_package_file_name demands exactly this
// many, so both stay in step.
constexpr std::size_t kRandom = 6;
constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED, which mingw's headers lack

// Used for every write failure of the installer file: create passes the folder, while append and
// clear pass the file's parent folder.
std::string cannot_download(const std::filesystem::path& folder, DWORD error) {
  return fmt::format("无法下载更新：不能在文件夹 {} 中写入安装程序：{}。请确认磁盘有足够空间后重试。",
                     text::path_text(folder), os_text(error));
}

std::string cannot_start(const std::filesystem::path& installer, const std::string& why) {
  return fmt::format("无法启动更新安装程序 {}：{}。请稍后重试，或从官网下载新版本。", text::path_text(installer), why);
}

// "larchmere-update-" for "larchmere.exe".
std::string package_prefix(const std::filesystem::path& target) { return text::path_text(target.stem()) + "-update-"; }

}  // namespace

std::string update_target() { return "windows-x86_64"; }

// The target is ignored. An unknown temporary folder gives an empty path, which create reports as
// ERROR_PATH_NOT_FOUND.
std::filesystem::path package_folder(const std::filesystem::path& /*target*/) {
  return platform::known_folder(platform::KnownFolder::Temp).value_or(std::filesystem::path());
}

// Owns the open file and its path. The handle is closed before DeleteFileW, because it was opened
// without delete sharing and would block the delete. An empty path means the file is kept.
struct PackageFile::Impl {
  std::filesystem::path path;
  win32::UniqueHandle file;

  ~Impl() {
    file.reset();
    if (!path.empty()) ::DeleteFileW(path.c_str());
  }
};

PackageFile::PackageFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

// CREATE_NEW fails on a name that already exists, so a collision only triggers another attempt
// with a fresh name, up to 100 attempts. Any other error ends the loop at once and is reported.
std::expected<PackageFile, std::string> PackageFile::create(const std::filesystem::path& target) {
  const std::filesystem::path folder = package_folder(target);
  if (folder.empty()) return std::unexpected(cannot_download(folder, ERROR_PATH_NOT_FOUND));
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::atomic<std::uint64_t> counter{0};
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    // The counter changes the seed on every attempt, even when two attempts fall in the same tick
    // in the same process.
    std::uint64_t seed = (::GetTickCount64() << 20) ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 8) ^
                         (++counter * 0x9E3779B97F4A7C15ull);
    std::string name = package_prefix(target);
    // Writes the seed's lowest base-62 digits, lowest first. A seed of 63 gives '1' (63 % 62),
    // then '1' (63 / 62 = 1), then four '0', so the name ends "110000".
    for (std::size_t i = 0; i < kRandom; ++i, seed /= 62) name.push_back(kAlphabet[seed % 62]);
    const std::filesystem::path path = folder / text::to_path(name + ".exe");
    // A file of its own that nobody else may write to while it downloads.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto impl = std::make_unique<Impl>();
      impl->path = path;
      impl->file.reset(h);
      return PackageFile(std::move(impl));
    }
    error = ::GetLastError();
  }
  return std::unexpected(cannot_download(folder, error));
}

const std::filesystem::path& PackageFile::path() const { return impl_->path; }

// WriteFile takes a DWORD count, so a large view goes in pieces of at most 1 GiB. A partial write
// loops on with the rest. A write of zero bytes counts as a failure, so the loop cannot spin
// forever.
std::expected<void, std::string> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(impl_->file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return std::unexpected(cannot_download(impl_->path.parent_path(), ::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Truncates to zero length through the same handle, so a download can start over in the same file
// and keep its name.
std::expected<void, std::string> PackageFile::clear() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(impl_->file.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(impl_->file.get())) {
    return std::unexpected(cannot_download(impl_->path.parent_path(), ::GetLastError()));
  }
  return {};
}

// Accepts exactly the names create makes. For target "larchmere.exe",
// "larchmere-update-a1B2c3.exe" passes, while a name with five random characters or a '_' among
// them fails.
bool is_package_file_name(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = package_prefix(target);
  constexpr std::string_view kSuffix = ".exe";
  if (name.size() != prefix.size() + kRandom + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), kRandom)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::expected<void, std::string> install_update(const std::filesystem::path& /*target*/, PackageFile package) {
  PackageFile::Impl& file = *package.impl();
  if (!::FlushFileBuffers(file.file.get())) return std::unexpected(cannot_start(file.path, os_text(::GetLastError())));
  // Closes the write handle before the start, so this process no longer holds the file open for
  // writing while the installer runs.
  file.file.reset();
  auto started = platform::start_detached({file.path, {}});
  // Only the elevation error gets a second try through the shell; every other start failure is
  // reported as it is.
  if (!started && started.error().value() == static_cast<int>(kElevationRequired)) {
    // An installer for all users asks for administrator rights, which only the shell's start
    // can request (the consent prompt).
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC waits until the launch is done before returning. FLAG_NO_UI shows no error dialog,
    // so the error comes back through last_error.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) {
      started = {};
    } else {
      started = std::unexpected(win32::last_error());
    }
  }
  // On failure the path is still set, so the package's destructor deletes the installer file.
  if (!started) return std::unexpected(cannot_start(file.path, os_text(static_cast<DWORD>(started.error().value()))));
  file.path.clear();  // the installer runs from it: it stays
  return {};
}

// Ends the process at once with code 0, without returning to the caller, so the running installer
// can replace the program.
void after_update_installed() { ::ExitProcess(0); }

}  // namespace quillfen::shell
