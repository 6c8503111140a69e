// Start-up up to the window: the shared client, the settings and the application state.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/state.h"

namespace quillfen {

// Writes the message to standard error and ends the process at once with a failure status.
[[noreturn]] void fatal(std::string_view message);

// Builds the shared HTTP client (fatal when it cannot be built), loads the settings (defaults on
// any failure) and assembles the state every command receives.
std::shared_ptr<AppState> build_app_state();

// Removes the temporary files that writes interrupted by a crash left behind, each by its own name
// pattern and only when older than a few minutes (a younger one may be another running copy's):
// in the data folder, beside Codex's config.toml, beside the environment store, and the partial
// download of an update beside `program`. Best effort.
void remove_stale_temporaries(const std::filesystem::path& program);

}  // namespace quillfen
