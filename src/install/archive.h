// Unpacking ZIP archives into a folder: the downloaded Codex package from its file, a skill from
// memory. Every file written lies inside the target folder, whatever the entry names say.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace quillfen::install {

// The most one archive may hold: entries, and uncompressed bytes of all entries together. An
// archive beyond either is refused before anything is written when its directory says so, and as
// soon as its data runs past what it stated otherwise; a refusal removes the target folder, which
// holds nothing but that archive.
struct UnpackLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_entries = 0;
};
// A Codex package holds an installer of some hundred MB.
inline constexpr UnpackLimits kPackageUnpackLimits{4ull << 30, 100'000};
// A skill is a few documents and scripts.
inline constexpr UnpackLimits kSkillUnpackLimits{256ull << 20, 10'000};

// Both routines refuse, before writing anything, an archive holding two entries whose paths
// differ only in letter case at some part ("Skill/a" and "skill/b"): Windows would take them for
// one file or folder; and one where a part of a path to be written is no plain file name
// (is_plain_file_name: "a./x", "a /x", "CON", "nul.txt"), which Windows would read otherwise.

// Names that would leave the target are rebuilt from their plain parts; a shared top folder is
// kept. The target folder is not created beforehand.
Result<void> extract_zip_file(const std::filesystem::path& archive, const std::filesystem::path& target,
                              const UnpackLimits& limits = kPackageUnpackLimits);

// Creates the target first. Names that would leave the target are skipped, and one top folder
// shared by the nested entries is removed, so its contents land at the top of the target.
Result<void> extract_zip_bytes(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                               const UnpackLimits& limits = kSkillUnpackLimits);

// Whether an entry name stays inside the folder it is unpacked into: no NUL, no root, no part
// holding ":" (a drive or an alternate data stream on Windows), and its ".." parts never climb
// above its start ("/" and "\" both separate parts).
bool entry_name_contained(std::string_view name);

// Whether `path` is `folder` or lies under it, both read lexically ("." and ".." resolved by
// name); on Windows parts are compared without regard to letter case, as its file names are.
bool path_lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace quillfen::install
