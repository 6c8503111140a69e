// What to run in an unpacked Codex package: the Store package or the installer program it holds,
// how that file is started, and a short listing of the contents when it holds neither.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillfen::install {

// The text after the last "." of the file name, lower-cased (ASCII). None for a name without
// ".", one whose only "." is its first character, "." and "..", and an extension that is not
// UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// A folder tree walked the way every search here walks it: a stack of folders starting with the
// root; the folder put on it last is listed next, each entry is handed over as it is met, and
// sub-folders are pushed as they are met, so they follow their parent's whole listing, the one
// met last first. An entry counts as a folder when its metadata, read through links, says so;
// unreadable metadata counts as a file.
struct WalkEntry {
  std::filesystem::path path;
  bool is_folder = false;
};
enum class WalkStep { Continue, Stop };
enum class UnreadableFolders { Skip, Fail };
// `visit` returns whether to go on. With Fail, a folder that cannot be listed (or an entry that
// cannot be read while listing) ends the walk with Io; with Skip it is passed over.
Result<void> walk_tree(const std::filesystem::path& root, UnreadableFolders unreadable,
                       const std::function<WalkStep(const WalkEntry&)>& visit);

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

// `text` as one single-quoted PowerShell literal: every "'" doubled, inside single quotes.
std::string powershell_quoted(std::string_view text);

// The PowerShell arguments that start `target` with Start-Process, hidden.
std::vector<std::string> start_process_arguments(const std::filesystem::path& target);

}  // namespace quillfen::install
