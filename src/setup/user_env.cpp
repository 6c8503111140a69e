/*
 * Reads and writes the current user's persistent environment, keeps the local bin folder on Path
 * once, and replaces whole files. Text goes to the store as UTF-16LE with a terminating NUL and is
 * read back with lenient decoding. Each writer opens the key, writes, broadcasts and only then
 * closes it, and a failing write returns before any broadcast. Lookups fall back to the process
 * environment only when the user key or value is missing.
 */
#include "setup/user_env.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/folders.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "support/text.h"

namespace quillfen::setup {
namespace {

// In bytes, so 1024 UTF-16 units; a longer value costs a second query at the size the store
// reports.
constexpr std::size_t kFirstReadSize = 2048;
// A value that keeps growing between two reads is given up on rather than chased for ever.
constexpr int kMaxReadAttempts = 16;

// Low byte first: u'A' (0x0041) becomes 0x41, 0x00; the final two zero bytes are the one-unit NUL
// terminator.
std::vector<std::uint8_t> utf16le_with_nul(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((units.size() + 1) * 2);
  for (const char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Result<std::u16string> to_utf16(std::string_view s) {
  auto units = text::utf8_to_utf16(s);
  // Text that is not valid UTF-8 is reported as the invalid-parameter Windows error, so callers
  // get the same Io error shape as for store failures.
  if (!units) return std::unexpected(environment_error(platform::winerr::kInvalidParameter));
  return std::move(*units);
}

Result<void> write_text_value(const platform::EnvironmentKey& key, std::string_view name, std::string_view value,
                              std::uint32_t type) {
  // The registry takes the name up to its first NUL: "Path\0x" would write Path.
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(environment_error(platform::winerr::kInvalidParameter));
  }
  const std::u16string wide_name = TRY(to_utf16(name));
  const std::u16string wide_value = TRY(to_utf16(value));
  const auto bytes = utf16le_with_nul(wide_value);
  if (const auto status = key.set_value(wide_name, type, bytes); status != platform::winerr::kSuccess) {
    return std::unexpected(environment_error(status));
  }
  return {};
}

// A value made only of whitespace counts as absent.
std::optional<std::string> non_blank(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

bool is_plain_env_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // An empty name, or one starting with a digit, is rejected: "_1" passes, "1_" does not.
  if (name.empty() || !letter(name.front())) return false;
  return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_protected_env_name(std::string_view name) {
  // Besides this program's own, every variable Windows itself sets for a user's processes: a user
  // value of the same name would take its place in every program the user starts.
  static constexpr std::string_view kProtected[] = {
      "Path",
      "NEWAPI_BASE_URL",
      "PATHEXT",
      "ComSpec",
      "SystemRoot",
      "windir",
      "TEMP",
      "TMP",
      "USERPROFILE",
      "APPDATA",
      "LOCALAPPDATA",
      "HOMEDRIVE",
      "HOMEPATH",
      "HOMESHARE",
      "PSModulePath",
      "SystemDrive",
      "ProgramFiles",
      "ProgramFiles(x86)",
      "ProgramW6432",
      "ProgramData",
      "ALLUSERSPROFILE",
      "CommonProgramFiles",
      "CommonProgramFiles(x86)",
      "CommonProgramW6432",
      "PUBLIC",
      "OS",
      "USERNAME",
      "USERDOMAIN",
      "USERDOMAIN_ROAMINGPROFILE",
      "LOGONSERVER",
      "COMPUTERNAME",
      "NUMBER_OF_PROCESSORS",
      "PROCESSOR_ARCHITECTURE",
      "PROCESSOR_IDENTIFIER",
      "PROCESSOR_LEVEL",
      "PROCESSOR_REVISION",
      "DriverData",
      "OneDrive",
  };
  // ASCII-only folding, so "path" and "PATH" both match "Path"; other bytes must be equal.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const std::string_view p : kProtected) {
    if (p.size() == name.size() &&
        std::equal(p.begin(), p.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return true;
    }
  }
  return false;
}

AppError environment_error(std::uint32_t code) {
  return AppError::io(fmt::format("{} (os error {})", platform::windows_error_text(code), code));
}

Result<platform::EnvironmentKey> open_user_environment() {
  auto key = platform::create_environment_key();
  if (!key) return std::unexpected(environment_error(key.error()));
  return std::move(*key);
}

void broadcast_environment_change() {
  platform::broadcast_setting_change(u"Environment", std::chrono::milliseconds(5000));
}

Result<void> set_user_env_var(std::string_view name, std::string_view value) {
  auto key = TRY(open_user_environment());
  TRY(write_text_value(key, name, value, platform::reg::kSz));
  broadcast_environment_change();
  // The value is already written when the key closes, so the close status is ignored.
  static_cast<void>(key.close());
  return {};
}

Result<std::optional<std::string>> get_user_env_var(std::string_view name) {
  auto key = platform::open_environment_key_for_reading();
  // Only kFileNotFound, for the key or for the value, falls through to the process environment;
  // any other failure is returned. A value that exists but is blank gives nullopt at once, without
  // that fallback.
  if (key) {
    auto value = read_environment_value(*key, name);
    static_cast<void>(key->close());
    if (value) return non_blank(*value);
    if (value.error() != platform::winerr::kFileNotFound) return std::unexpected(environment_error(value.error()));
  } else if (key.error() != platform::winerr::kFileNotFound) {
    return std::unexpected(environment_error(key.error()));
  }

  const auto inherited = platform::process_environment_variable(name);
  if (!inherited) return std::nullopt;
  if (!text::is_valid_utf8(*inherited)) return std::unexpected(AppError::config("环境变量不是有效文本"));
  return non_blank(*inherited);
}

std::expected<std::string, std::uint32_t> read_environment_value(const platform::EnvironmentKey& key,
                                                                 std::string_view name) {
  auto wide_name = text::utf8_to_utf16(name);
  // A name that is not UTF-8 cannot be stored under, so it reads as not found.
  if (!wide_name) return std::unexpected(platform::winerr::kFileNotFound);

  std::vector<std::uint8_t> buffer(kFirstReadSize);
  std::uint32_t type = platform::reg::kNone;
  std::uint32_t size = 0;
  std::uint32_t status = platform::winerr::kMoreData;
  // Each kMoreData answer sets size to the bytes needed; the buffer grows to that and the query
  // repeats. If the value still does not fit after the 16th try, status stays kMoreData and is
  // returned as the error.
  for (int attempt = 0; attempt < kMaxReadAttempts && status == platform::winerr::kMoreData; ++attempt) {
    size = static_cast<std::uint32_t>(buffer.size());
    status = key.query_value(*wide_name, &type, buffer.data(), &size);
    if (status == platform::winerr::kMoreData) buffer.resize(size);
  }
  if (status != platform::winerr::kSuccess) return std::unexpected(status);
  if (type != platform::reg::kSz && type != platform::reg::kExpandSz && type != platform::reg::kMultiSz) {
    return std::unexpected(platform::winerr::kBadFileType);
  }

  std::u16string units;
  // size is the byte count of the last successful query; the i + 1 < size bound drops an odd final
  // byte.
  units.reserve(size / 2);
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // REG_MULTI_SZ ends in two NULs; because every trailing NUL was stripped first, "a\0b\0\0"
  // becomes "a\nb" with no trailing line feed.
  if (type == platform::reg::kMultiSz) {
    for (char16_t& u : units) {
      if (u == u'\0') u = u'\n';
    }
  }
  return text::utf16_to_utf8_lossy(units);
}

Result<std::filesystem::path> local_bin_dir() {
  const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return std::unexpected(AppError::config("无法确定本地数据目录"));
  return make_folder(*local / "Quillfen" / "bin");
}

Result<void> add_to_user_path(const std::filesystem::path& folder) {
  auto key = TRY(open_user_environment());
  std::string current;
  // An absent Path starts from empty; any other read failure, a non-text type included, returns
  // before anything is written.
  if (auto value = read_environment_value(key, "Path")) {
    current = std::move(*value);
  } else if (value.error() != platform::winerr::kFileNotFound) {
    return std::unexpected(environment_error(value.error()));
  }

  const std::string folder_text = text::path_text(folder);
  const std::string_view wanted = text::trim(folder_text);
  std::string_view rest = current;
  // Each ';'-separated entry is trimmed and compared without ASCII case: for Path "C:\A;
  // c:\quillfen\bin " and folder "C:\Quillfen\bin" the second entry matches and the function
  // returns without writing or broadcasting.
  for (;;) {
    const std::size_t semicolon = rest.find(';');
    if (text::iequals_ascii(text::trim(rest.substr(0, semicolon)), wanted)) return {};
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }

  std::string next;
  // Trailing semicolons are cut before one is added, so "C:\A;" plus "C:\B" gives "C:\A;C:\B"
  // rather than a doubled separator.
  if (current.empty()) {
    next = wanted;
  } else {
    next = text::trim_end_char(current, ';');
    next += ';';
    next += wanted;
  }
  // REG_EXPAND_SZ keeps entries such as %USERPROFILE% as references.
  TRY(write_text_value(key, "Path", next, platform::reg::kExpandSz));
  broadcast_environment_change();
  static_cast<void>(key.close());
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Replacing a link with a file would cut the user's link (for example into a dotfiles folder).
  std::filesystem::path target = path;
  // A link is resolved to its target, which is then replaced while the link stays; if resolving
  // fails, the link's own path is used.
  if (std::filesystem::is_symlink(path, ec)) {
    if (auto resolved = std::filesystem::canonical(path, ec); !ec) target = std::move(resolved);
  }
  // An existing file passes its permissions on to the replacement; a new file gets the ordinary
  // default.
  auto perms = platform::kOrdinaryFilePerms;
  if (const auto status = std::filesystem::status(target, ec); !ec && std::filesystem::exists(status)) {
    perms = status.permissions();
  }
  // Written beside the old file and renamed over it: a failed write (a full disk, say) leaves the
  // user's file as it was instead of truncated.
  if (const auto failed = platform::replace_file(target, bytes, platform::Durability::OnDisk, perms))
    return std::unexpected(AppError::io(failed));
  return {};
}

}  // namespace quillfen::setup
