// Creating an account: the e-mail verification code, then the registration itself.
#pragma once

#include "core/command.h"
#include "core/state.h"

namespace quillfen {

// {email} -> null
Result<ojson> cmd_send_verification(AppState& state, const Args& args);
// {username, password, email, code} -> null; does not sign in
Result<ojson> cmd_register(AppState& state, const Args& args);

}  // namespace quillfen
