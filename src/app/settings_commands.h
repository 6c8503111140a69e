/*
 * Declares the two settings command handlers that the command table dispatches.
 */
#pragma once

#include "core/command.h"
#include "core/state.h"

namespace quillfen {

Result<ojson> cmd_get_settings(AppState& state, const Args& args);
Result<ojson> cmd_update_settings(AppState& state, const Args& args);

}  // namespace quillfen
