// The commands that apply skills of the gateway's catalogue to the Codex home and remove them.
#pragma once

#include "core/command.h"
#include "core/state.h"

namespace quillfen::install {

// {name}: the new AppliedSkill.
Result<ojson> cmd_apply_skill(AppState& state, const Args& args);
// {id}: null. Takes no state.
Result<ojson> cmd_remove_skill(const Args& args);

}  // namespace quillfen::install
