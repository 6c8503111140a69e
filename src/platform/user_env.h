// The current user's persistent environment (Windows: the registry key HKEY_CURRENT_USER\Environment)
// and the broadcast that tells running programs about a change (WM_SETTINGCHANGE).
//
// The contract is the registry's: named values with a type and a byte payload (texts as UTF-16LE
// with their terminating NUL), value names compared without regard to letter case, and Windows
// error codes as results.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillfen::platform {

// Value types (winnt.h).
namespace reg {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kLink = 6;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
}  // namespace reg

// Windows error codes (winerror.h) that callers tell apart or that the store reports.
namespace winerr {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kBadFileType = 222;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kBadDb = 1009;
inline constexpr std::uint32_t kRegistryIoFailed = 1016;
}  // namespace winerr

// The system's message for a Windows error code, e.g. "Access is denied." for 5.
std::string windows_error_text(std::uint32_t code);

// An open handle on HKEY_CURRENT_USER\Environment. Values are read from and written to the
// store on every call; the handle caches nothing.
class EnvironmentKey {
 public:
  struct Impl;
  explicit EnvironmentKey(std::unique_ptr<Impl> impl);
  EnvironmentKey(EnvironmentKey&&) noexcept;
  EnvironmentKey& operator=(EnvironmentKey&&) noexcept;
  EnvironmentKey(const EnvironmentKey&) = delete;
  EnvironmentKey& operator=(const EnvironmentKey&) = delete;
  ~EnvironmentKey();  // closes, ignoring a failure

  // RegQueryValueExW. `type` and `data` may be null. On entry `*size` is the buffer's size in
  // bytes (ignored when `data` is null). Results:
  //  - 0: `*type` and `*size` set; `data` (when given) holds the payload;
  //  - kMoreData: the buffer is too small; `*type` and `*size` (the size needed) are set;
  //  - kFileNotFound: no value of that name.
  std::uint32_t query_value(std::u16string_view name, std::uint32_t* type, std::uint8_t* data,
                            std::uint32_t* size) const;

  // RegSetValueExW: creates or replaces the value; a value already present keeps the spelling
  // of its name. A key opened for reading only answers kAccessDenied.
  std::uint32_t set_value(std::u16string_view name, std::uint32_t type, std::span<const std::uint8_t> data) const;

  // RegCloseKey. Further calls on the handle fail.
  std::uint32_t close();

 private:
  std::unique_ptr<Impl> impl_;
};

// RegOpenKeyExW(HKEY_CURRENT_USER, "Environment", 0, KEY_READ): kFileNotFound when the key
// does not exist.
std::expected<EnvironmentKey, std::uint32_t> open_environment_key_for_reading();

// RegCreateKeyExW(HKEY_CURRENT_USER, "Environment", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS):
// creates the key when it is missing.
std::expected<EnvironmentKey, std::uint32_t> create_environment_key();

// SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, area, SMTO_ABORTIFHUNG, timeout).
// Never fails; a window that does not answer in time is skipped.
void broadcast_setting_change(std::u16string_view area, std::chrono::milliseconds timeout);

// A variable of this process's own environment, as inherited at its start (Windows:
// GetEnvironmentVariableW, as UTF-8); nullopt when it is not set. The bytes come as the system
// holds them: Linux does not promise UTF-8.
std::optional<std::string> process_environment_variable(std::string_view name);

// A receiver of the broadcast inside this process, like a top-level window's WM_SETTINGCHANGE
// handler: it is called with the area text of every broadcast made while it lives.
class SettingChangeListener {
 public:
  explicit SettingChangeListener(std::function<void(std::u16string_view area)> on_change);
  ~SettingChangeListener();
  SettingChangeListener(const SettingChangeListener&) = delete;
  SettingChangeListener& operator=(const SettingChangeListener&) = delete;

 private:
  std::uint64_t id_;
};

// Removes what writes of the environment interrupted by a crash left behind, when older than
// `min_age` (on Linux: temporary copies of the store file). Best effort.
void remove_stale_environment_files(std::chrono::minutes min_age);

}  // namespace quillfen::platform
