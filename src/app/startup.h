// Start-up up to the window: the shared client, the settings and the application state.
#pragma once

#include <memory>
#include <string_view>

#include "core/state.h"

namespace quillfen {

// Writes the message to standard error and ends the process at once with a failure status.
[[noreturn]] void fatal(std::string_view message);

// Builds the shared HTTP client (fatal when it cannot be built), loads the settings (defaults on
// any failure) and assembles the state every command receives.
std::shared_ptr<AppState> build_app_state();

}  // namespace quillfen
