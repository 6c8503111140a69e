// The sign-in card's commands: password sign-in, the second factor, sign-out, and the automatic
// sign-in at start.
#pragma once

#include "core/command.h"
#include "core/state.h"

namespace quillfen {

// {username, password, remember} -> {need_2fa, flow_token, session}
Result<ojson> cmd_login(AppState& state, const Args& args);
// {flowToken, code} -> the session view
Result<ojson> cmd_login_2fa(AppState& state, const Args& args);
// {forget} -> null
Result<ojson> cmd_logout(AppState& state, const Args& args);
// {} -> the session view, or null when nothing remembered signs in
Result<ojson> cmd_auto_login(AppState& state, const Args& args);

}  // namespace quillfen
