// Which folder of the Codex home's skills folder a catalogue entry is, and which names may be one.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::install {

// The folder a catalogue name unpacks into: the last component of the name read as a Windows path,
// without its extension; the whole name when it has no such component or it is "..".
std::string skill_id_from_name(std::string_view name);
// A skill id that names a folder directly inside the skills folder and no other: a plain file
// name (install::is_plain_file_name, so that "alpha." is not taken for the folder of "alpha" on
// Windows) that is not of the form of the skill commands' own temporaries beside the folders.
bool is_plain_folder_name(std::string_view id);
// The refusal of an id that is not a plain folder name, naming the rule.
std::string bad_id_text(std::string_view id);

}  // namespace quillfen::install
