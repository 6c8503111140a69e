// The gateway's skill catalogue and the commands that apply skills to and remove them from the
// Codex home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/state.h"

namespace quillfen::install {

// One catalogue entry.
struct Skill {
  std::string name;  // the archive's file name under /resources/skills/, and its key in the catalogue
  std::string version;
  std::string description;

  bool operator==(const Skill&) const = default;
};

// The `files` of a catalogue document; nullopt when the document is not exactly one valid catalogue.
std::optional<std::vector<Skill>> parse_skill_manifest(std::string_view text);
// GET {newapi_base}/resources/skills/manifest.json, without authorization.
Result<std::vector<Skill>> fetch_skill_manifest(AppState& state);

// The folder a catalogue name unpacks into: the last component of the name read as a Windows path,
// without its extension; the whole name when it has no such component or it is "..".
std::string skill_id_from_name(std::string_view name);
// A skill id that names a folder directly inside the skills folder and no other: a plain file
// name (install::is_plain_file_name, so that "alpha." is not taken for the folder of "alpha" on
// Windows) that is not of the form of the skill commands' own temporaries beside the folders.
bool is_plain_folder_name(std::string_view id);

// Whole seconds since 1970-01-01 UTC of a FILETIME count (100 ns since 1601); 0 before 1970.
std::int64_t unix_secs_from_filetime(std::uint64_t filetime);
std::int64_t unix_now_secs();

Result<ojson> cmd_list_skills(AppState& state, const Args& args);
// {name}: the new AppliedSkill.
Result<ojson> cmd_apply_skill(AppState& state, const Args& args);
// {id}: null. Takes no state.
Result<ojson> cmd_remove_skill(const Args& args);

}  // namespace quillfen::install
