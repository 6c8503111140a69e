/*
 * Answers the get-session command with a view of a session copy.
 */
#include "newapi/session_commands.h"

namespace quillfen {

Result<ojson> cmd_get_session(AppState& state, const Args&) { return session_view(state.session.copy()); }

}  // namespace quillfen
