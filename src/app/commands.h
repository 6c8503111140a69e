// The command table and its dispatcher: the one place where a command name meets its handler.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/state.h"

namespace quillfen {

// Matches the name exactly (same bytes, no trimming) and starts the command as its own task.
// Returns false, running nothing, when no command has that name.
bool dispatch_command(const std::shared_ptr<AppState>& state, Call call);

// The entry of a name, or nullptr. Allocates nothing.
const CommandEntry* find_command(std::string_view name);
std::span<const CommandEntry> command_table();

// Runs one entry as a task: arguments, the command, exactly one reply; a throw becomes its text.
void start_command(const std::shared_ptr<AppState>& state, const CommandEntry& entry, Call call);

}  // namespace quillfen
