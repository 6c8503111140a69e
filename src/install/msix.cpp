/*
 * Installs Codex's Store package and then prepares the installed Codex, in the order
 * install_msix_package keeps. Running Codex processes are stopped and the package is added through
 * PowerShell. Then a shipped apikey.txt becomes user environment variables, config.toml gets its
 * sandbox setting and a shipped skills folder is copied into the Codex home; each of these ends
 * the installation at its first error, while the desktop shortcut and the first launch are tried
 * with their results ignored.
 */
#include "install/msix.h"

#include <optional>

#include <fmt/format.h>

#include "core/folders.h"
#include "install/folder_walk.h"
#include "install/powershell.h"
#include "platform/files.h"
#include "setup/user_env.h"
#include "support/text.h"
#include "support/toml/toml.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

// Stops running processes with these two names, silencing errors for any that are not running or
// cannot be stopped.
constexpr std::string_view kStopCodex =
    "Get-Process -Name 'ChatGPT','codex' -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction "
    "SilentlyContinue";

// The shortcut points at explorer.exe with the app's shell:AppsFolder entry as its argument; the
// icon is set only when the installed package is found and holds app\ChatGPT.exe, otherwise the
// default icon stays.
constexpr std::string_view kShortcutScript =
    "$desktop = [Environment]::GetFolderPath('Desktop'); $link = Join-Path $desktop 'Codex.lnk'; $shell = "
    "New-Object -ComObject WScript.Shell; $shortcut = $shell.CreateShortcut($link); $shortcut.TargetPath = "
    "Join-Path $env:SystemRoot 'explorer.exe'; $shortcut.Arguments = "
    "'shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App'; $pkg = Get-AppxPackage -Name 'OpenAI.Codex' "
    "-ErrorAction SilentlyContinue; if ($pkg) { $icon = Join-Path $pkg.InstallLocation 'app\\ChatGPT.exe'; if "
    "(Test-Path $icon) { $shortcut.IconLocation = $icon + ',0' } }; $shortcut.Save()";

AppError not_utf8() { return AppError::io("stream did not contain valid UTF-8"); }

enum class EntryKind { File, Folder };

// The first entry in walk order whose name equals `name` in any ASCII letter case, of the kind asked for.
std::optional<fs::path> find_named(const fs::path& root, std::string_view name, EntryKind kind) {
  // Unreadable folders are skipped, so a file inside one counts as absent.
  std::optional<fs::path> found;
  static_cast<void>(walk_tree(root, UnreadableFolders::Skip, [&](const WalkEntry& e) {
    if (e.is_folder != (kind == EntryKind::Folder) || !text::iequals_ascii(text::path_text(e.path.filename()), name))
      return WalkStep::Continue;
    found = e.path;
    return WalkStep::Stop;
  }));
  return found;
}

Result<void> import_apikey_file(const fs::path& unpack_dir) {
  const auto file = find_named(unpack_dir, "apikey.txt", EntryKind::File);
  if (!file) return {};
  auto content = TRY(io_result(platform::read_whole_file(*file)));
  // Found a moment ago; gone now is as unreadable as any other failure.
  if (!content) return std::unexpected(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  // Checked before parsing, so a file in another encoding fails the step instead of setting
  // garbled values.
  if (!text::is_valid_utf8(*content)) return std::unexpected(not_utf8());
  // Variables are set in file order and the first failure stops the loop, leaving earlier ones
  // already set.
  for (const auto& [key, value] : parse_env_lines(*content)) TRY(setup::set_user_env_var(key, value));
  return {};
}

Result<void> copy_shipped_skills(const fs::path& unpack_dir) {
  const auto shipped = find_named(unpack_dir, "skills", EntryKind::Folder);
  if (!shipped) return {};
  const fs::path home = TRY(codex_home());
  const fs::path skills = TRY(make_folder(home / "skills"));
  return copy_dir_recursive(*shipped, skills);
}

}  // namespace

std::expected<platform::ProcessOutput, std::error_code> run_powershell(std::string_view script) {
  return platform::run_captured(
      {"powershell",
       {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)},
       std::nullopt,
       platform::create_flags::kNoWindow});
}

bool is_refused_env_name(std::string_view name) {
  return text::iequals_ascii(name, setup::kKeyVariable) || setup::is_protected_env_name(name);
}

std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Both "\n" and "\r\n" endings are accepted, and the last line needs no ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    const std::string_view value = text::trim(line.substr(eq + 1));
    // Split at the first "=", so " KEY = a=b " yields key "KEY" and value "a=b"; a line such as
    // "KEY=" is dropped rather than set empty.
    if (key.empty() || value.empty() || !setup::is_plain_env_name(key) || is_refused_env_name(key)) continue;
    pairs.emplace_back(key, value);
  }
  return pairs;
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  TRY(make_folder(to));
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end;; it.increment(ec)) {
    if (ec) return std::unexpected(AppError::io(ec));
    if (it == end) break;
    const fs::path target = to / it->path().filename();
    std::error_code meta;
    // Metadata that cannot be read makes the entry be copied as a file.
    if (fs::is_directory(it->path(), meta)) {
      TRY(copy_dir_recursive(it->path(), target));
      continue;
    }
    if (target.has_parent_path()) TRY(make_folder(target.parent_path()));
    if (const auto failed = platform::copy_file_replacing(it->path(), target))
      return std::unexpected(AppError::io(failed));
  }
  return {};
}

Result<void> create_desktop_shortcut() {
  if (auto run = run_powershell(kShortcutScript); !run) return std::unexpected(AppError::io(run.error()));
  return {};
}

Result<void> set_sandbox_mode(const fs::path& config_path) {
  const auto content = TRY(io_result(platform::read_whole_file(config_path)));
  if (!content) return {};
  if (!text::is_valid_utf8(*content)) return std::unexpected(not_utf8());
  auto document = toml::parse(*content);
  if (!document) return std::unexpected(AppError::config("config.toml 解析失败，安装未覆盖已有配置"));

  toml::Table& root = document->root();
  // An absent [windows] is added as an empty table; an existing one of another type is refused
  // below rather than replaced.
  if (root.get("windows") == nullptr) root.insert("windows", toml::Table{});
  toml::Table* windows = root.get("windows")->as_table_like();
  if (windows == nullptr) return std::unexpected(AppError::config("config.toml 的 windows 不是表，安装未覆盖已有配置"));
  // Returning before the write keeps an existing sandbox value, whatever it is, and leaves the
  // file untouched.
  if (windows->contains("sandbox")) return {};
  windows->set("sandbox", "elevated");
  return setup::write_file(config_path, document->to_string());
}

Result<void> install_msix_package(const fs::path& unpack_dir, const fs::path& package) {
  // Its result is ignored: no process running, or one that will not stop, does not keep the add
  // from being tried.
  static_cast<void>(run_powershell(kStopCodex));

  // The path goes through powershell_quoted so any quote in it stays inside the literal;
  // -ErrorAction Stop makes a failed add a terminating error, which the exit-code check below
  // sees.
  const std::string add = fmt::format("Add-AppxPackage -Path {} -ForceUpdateFromAnyVersion -ErrorAction Stop",
                                      powershell_quoted(text::path_text(package)));
  const auto added = run_powershell(add);
  if (!added)
    return std::unexpected(AppError::message(fmt::format("启动 MSIX 安装失败：{}", os_error_text(added.error()))));
  if (added->exit_code != 0) {
    // Standard error is decoded lossily and trimmed; when nothing is left, a generic exit-code
    // message is used.
    const std::string err = text::utf8_lossy(added->err);
    const std::string_view trimmed = text::trim(err);
    return std::unexpected(AppError::message(fmt::format(
        "安装 Codex(MSIX) 失败：{}", trimmed.empty() ? std::string_view("PowerShell 返回非零退出码") : trimmed)));
  }

  // A failure from here on returns an error although the package is already added.
  TRY(import_apikey_file(unpack_dir));
  const fs::path home = TRY(codex_home());
  TRY(set_sandbox_mode(home / "config.toml"));
  TRY(copy_shipped_skills(unpack_dir));
  // Shortcut and launch are best effort: their errors never fail the installation.
  static_cast<void>(create_desktop_shortcut());
  static_cast<void>(platform::start_detached({"explorer.exe",
                                              {std::string("shell:AppsFolder\\") + kCodexAppId},
                                              std::nullopt,
                                              platform::create_flags::kNoWindow}));
  return {};
}

}  // namespace quillfen::install
