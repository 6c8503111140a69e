// Installing Codex's Store package and preparing the installed Codex: running Codex processes
// stopped, the package added, the environment of a shipped apikey.txt, the sandbox setting in
// config.toml, shipped skills, the desktop shortcut and the first launch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace quillfen::install {

// Runs `script` in PowerShell (-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass
// -Command script) without a window, with an empty standard input and both outputs captured,
// and waits for it without a time limit. The exit code is the caller's to judge.
std::expected<platform::ProcessOutput, std::error_code> run_powershell(std::string_view script);

// Variable names an apikey.txt may not set: the two the automatic configuration owns, and Path
// and the system's own variables, which a plain write would replace whole. Any letter case.
bool is_refused_env_name(std::string_view name);

// KEY=VALUE lines in order: lines trimmed, blank lines and "#" comments skipped, split at the
// first "=", both sides trimmed and neither empty; keys that are no plain variable name and
// refused names skipped.
std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text);

// Copies the source folder's contents into `to` (created with its parents), depth first,
// replacing same-named files and keeping files that only `to` has. The first failure is Io.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes "Codex.lnk" on the desktop through PowerShell; only a PowerShell that cannot be started
// or waited for is an error (Io).
Result<void> create_desktop_shortcut();

// Sets [windows] sandbox = "elevated" in config.toml unless `sandbox` is already there, keeping
// everything else of the file. A missing file stays missing. Config when the file is not TOML or
// its `windows` is no table (the file is then left alone), Io when it cannot be read or written.
Result<void> set_sandbox_mode(const std::filesystem::path& config_path);

// The whole Store-package installation, from the unpack folder and the package found in it.
Result<void> install_msix_package(const std::filesystem::path& unpack_dir, const std::filesystem::path& package);

inline constexpr const char* kCodexAppId = "OpenAI.Codex_2p2nqsd0c76g0!App";

}  // namespace quillfen::install
