// applied.json: the skills this program has unpacked into the Codex home, oldest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/error.h"
#include "support/json.h"

namespace quillfen::install {

struct AppliedSkill {
  std::string id;               // the folder's name under skills in the Codex home
  std::string name;             // the catalogue name it was applied from
  std::string version;          // the catalogue's version at the time; may be empty
  std::string dir;              // full path of the skill folder
  std::int64_t applied_at = 0;  // whole seconds since 1970-01-01 UTC

  bool operator==(const AppliedSkill&) const = default;
};

// {id, name, version, dir, applied_at}, in that order.
ojson applied_skill_to_json(const AppliedSkill& skill);

// The file's contents: two-space indentation, "[]" for an empty list, no line break at the end.
Result<std::string> applied_skills_text(const std::vector<AppliedSkill>& skills);
// nullopt when anything in the text is not a list of complete records.
std::optional<std::vector<AppliedSkill>> parse_applied_skills(std::string_view text);

// Where a file that did not parse is kept, beside applied.json in the data folder.
inline constexpr const char* kDamagedAppliedSkillsName = "applied.json.damaged";

// The list in data_dir/applied.json; every problem gives an empty list.
std::vector<AppliedSkill> load_applied_skills();
// Replaces data_dir/applied.json whole and durably: a reader sees the old list or the new one,
// never a part, also after a power cut.
Result<void> save_applied_skills(const std::vector<AppliedSkill>& skills);

// Loads the list, lets `change` edit it and saves it, as one step, also against another running
// copy of the program (both wait for the lock file applied.lock in the data folder): the changes
// of two commands that overlap are both kept. A file that cannot be read is never overwritten:
// one that does not parse is moved to kDamagedAppliedSkillsName (a symbolic link stays: its text is
// copied there and the file it leads to is emptied) and the call fails saying so, after which the
// next change starts from an empty list.
Result<void> change_applied_skills(const std::function<void(std::vector<AppliedSkill>&)>& change);

// Command: the list as a JSON array; never fails.
Result<ojson> cmd_list_applied_skills(const Args& args);

}  // namespace quillfen::install
