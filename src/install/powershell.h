// Handing text and paths to PowerShell's command line intact.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::install {

// `text` as one single-quoted PowerShell literal: every "'" doubled, inside single quotes.
std::string powershell_quoted(std::string_view text);

// The PowerShell arguments that start `target` with Start-Process, hidden.
std::vector<std::string> start_process_arguments(const std::filesystem::path& target);

}  // namespace quillfen::install
