// What to run in an unpacked Codex package: the Store package or the installer program it holds,
// how that file is started, and a short listing of the contents when it holds neither.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillfen::install {

// The first file, in walk order, with the extension msix, appx or appxbundle. Never fails.
std::optional<std::filesystem::path> find_msix_package(const std::filesystem::path& root);

// The installer chosen by extension over the whole tree, in priority order cmd, bat, exe, msi,
// msix, appx, appxbundle (the first file in walk order of the best extension). Io when a folder
// cannot be listed.
Result<std::optional<std::filesystem::path>> find_installer(const std::filesystem::path& root);

// Starts the installer by its extension and does not wait for it: Store packages through
// PowerShell's Start-Process, cmd and bat through `cmd /d /v:off /s /c` in the installer's folder
// naming only its file (a name holding "%" is refused), msi through `msiexec /i`, anything else
// directly, and through PowerShell when the system refuses that. Other
// "启动安装程序失败（{path}）：{reason}" when nothing could be started.
Result<void> launch_installer(const std::filesystem::path& installer);

// One line per entry, in walk order: the path relative to the root with "\" between components,
// a folder's line ending in "/"; after 40 lines the line "…（更多略）" and nothing more. Never fails.
std::vector<std::string> list_extracted_entries(const std::filesystem::path& root);

}  // namespace quillfen::install
