// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillfen::platform {

// Writes `bytes` to a temporary file in the same folder and renames it over `path`, so the file
// holds either its old or its new content. With `durable`, the data (and on systems that allow it,
// the folder entry) reaches the disk before the call returns.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes, bool durable);

}  // namespace quillfen::platform
