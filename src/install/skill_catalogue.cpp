/*
 * Reads the skill catalogue through the shared manifest parser and fetcher, and turns its entries
 * into the JSON list that the list command returns.
 */
#include "install/skill_catalogue.h"

#include "install/resource_manifest.h"

namespace quillfen::install {

std::optional<std::vector<Skill>> parse_skill_manifest(std::string_view text) {
  // Skills hold nothing beyond name, version and description, so every entry that passes the
  // shared checks is accepted.
  return parse_manifest<Skill>(text, [](const json&, Skill&) { return true; });
}

Result<std::vector<Skill>> fetch_skill_manifest(AppState& state) {
  return fetch_manifest(state, "/resources/skills/manifest.json", " skill ", &parse_skill_manifest);
}

Result<ojson> cmd_list_skills(AppState& state, const Args&) {
  ojson list = ojson::array();
  for (const Skill& s : TRY(fetch_skill_manifest(state))) {
    ojson o = ojson::object();
    o["name"] = s.name;
    o["version"] = s.version;
    o["description"] = s.description;
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace quillfen::install
