// Whole-file writes that never leave a half-written file behind, and file copies.
#pragma once

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillfen::platform {

// Writes `bytes` to a temporary file in the same folder and renames it over `path`, so the file
// holds either its old or its new content. When `path` is a symbolic link, the file it leads to is
// replaced and the link stays (it may point into a folder the user keeps elsewhere). With Durability::OnDisk, the data
// (and on systems that allow it, the folder entry) reaches the disk before the call returns. The new file gets `perms`
// (where the system has such permissions): files that hold secrets pass owner_read | owner_write.
enum class Durability { Cached, OnDisk };
inline constexpr std::filesystem::perms kOrdinaryFilePerms =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes, Durability durability,
                             std::filesystem::perms perms = kOrdinaryFilePerms);

// Renames the file or folder `from` to `to` in the same volume; `to` must not exist (Windows:
// MoveFileExW without MOVEFILE_REPLACE_EXISTING). A link is renamed, not what it leads to.
std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes every replace_file of a file named `file_name` fail with `error` where it would rename its
// temporary into place, and every rename_entry to that name, as a full disk or a file held open
// elsewhere can make them fail, for tests of what a failed write leaves; with `times`, only that
// many of them fail. An empty name ends it.
void set_replace_failure(std::string file_name, std::error_code error, std::optional<int> times = std::nullopt);

namespace detail {
// The failure set for the file that `path` names, if any.
std::error_code replace_failure(const std::filesystem::path& path);
}  // namespace detail

// replace_file's temporaries are named ".NAME" + kTemporaryMark + kTemporaryRandom letters or digits.
inline constexpr std::string_view kTemporaryMark = ".quillfen-";
inline constexpr std::size_t kTemporaryRandom = 6;

// For a temporary file of replace_file (".NAME.quillfen-XXXXXX"), the NAME it was to replace.
std::optional<std::string_view> replaced_file_name(std::string_view temporary_name);

// Removes the regular files in `folder` (not below it) whose names `leftover` accepts and that
// were last written more than `min_age` ago: what a crash left behind. A younger file may belong
// to a write of another running copy. Best effort: failures are ignored.
void remove_stale_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& leftover,
                        std::chrono::minutes min_age);

// The file a chain of symbolic links (on Windows also junctions) starting at `path` leads to; `path`
// itself when it is no link, or when the chain cannot be followed.
std::filesystem::path link_target(const std::filesystem::path& path);

// Whether two names (UTF-8) name one entry of a folder, as the system's file names compare: on
// Windows without regard to letter case (CompareStringOrdinal ignoring case, as NTFS does),
// elsewhere byte for byte.
bool same_entry_name(std::string_view a, std::string_view b);

// The whole content of the file `path` leads to; nullopt when nothing is there. A folder is the
// error is_a_directory.
std::expected<std::optional<std::string>, std::error_code> read_whole_file(const std::filesystem::path& path);

// Opens an existing file for reading bytes (Windows: _wfopen on the path's UTF-16 name, so that no
// code page stands between the name and the file). Null, with errno set, when it cannot.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Copies the file `from` to `to`, replacing a file that is there (Windows: CopyFileExW without
// COPY_FILE_FAIL_IF_EXISTS). The destination's folder must exist.
std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quillfen::platform
