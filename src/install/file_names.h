// The one rule for a name from the gateway that becomes a file or folder name as it stands (a
// package file in the download folder, a skill's folder in the Codex home), and how a file's
// kind is read from its name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::install {

// Whether `name` can be used as it stands as one file or folder name: not empty, not "." or
// "..", no separator, drive colon, control character or other character Windows refuses in
// names, no trailing dot or blank (Windows drops them, so "alpha." is the file "alpha") and no
// device name such as CON or COM1, with or without an extension.
bool is_plain_file_name(std::string_view name);

// The text after the last "." of the file name, lower-cased (ASCII). None for a name without
// ".", one whose only "." is its first character, "." and "..", and an extension that is not
// UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace quillfen::install
