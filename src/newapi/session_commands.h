/*
 * Declares the command handler that reports the current session view.
 */
#pragma once

#include "core/command.h"
#include "core/state.h"

namespace quillfen {

Result<ojson> cmd_get_session(AppState& state, const Args& args);

}  // namespace quillfen
