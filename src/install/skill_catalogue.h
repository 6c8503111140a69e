// The gateway's skill catalogue (its resource folder's skills/manifest.json) and the command that
// lists it.
#pragma once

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

Result<ojson> cmd_list_skills(AppState& state, const Args& args);

}  // namespace quillfen::install
