#include "install/applied_skills.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/folders.h"
#include "platform/files.h"
#include "support/sync.h"

namespace quillfen::install {
namespace {

constexpr const char* kFileName = "applied.json";

std::optional<AppliedSkill> record_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  AppliedSkill s;
  for (auto [key, out] : {std::pair{"id", &s.id}, {"name", &s.name}, {"version", &s.version}, {"dir", &s.dir}}) {
    const std::string* text = jsonx::string_member(v, key);
    if (text == nullptr) return std::nullopt;
    *out = *text;
  }
  const json* at = jsonx::member(v, "applied_at");
  if (at == nullptr) return std::nullopt;
  const auto seconds = jsonx::as_i64(*at);
  if (!seconds) return std::nullopt;
  s.applied_at = *seconds;
  return s;
}

// Every change of applied.json by this process goes through here, one at a time.
FifoMutex& change_lock() {
  static FifoMutex lock;
  return lock;
}

}  // namespace

ojson applied_skill_to_json(const AppliedSkill& skill) {
  ojson o = ojson::object();
  o["id"] = skill.id;
  o["name"] = skill.name;
  o["version"] = skill.version;
  o["dir"] = skill.dir;
  o["applied_at"] = skill.applied_at;
  return o;
}

Result<std::string> applied_skills_text(const std::vector<AppliedSkill>& skills) {
  ojson list = ojson::array();
  for (const auto& s : skills) list.push_back(applied_skill_to_json(s));
  try {
    return list.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const ojson::exception& e) {
    return std::unexpected(AppError::json(e.what()));
  }
}

std::optional<std::vector<AppliedSkill>> parse_applied_skills(std::string_view text) {
  auto value = jsonx::parse(text, {.reject_duplicate_keys = true});
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<AppliedSkill> out;
  out.reserve(value->size());
  for (const json& item : *value) {
    auto record = record_from_json(item);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

std::vector<AppliedSkill> load_applied_skills() {
  auto dir = data_dir();
  if (!dir) return {};
  std::ifstream in(*dir / kFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return parse_applied_skills(buf.str()).value_or(std::vector<AppliedSkill>{});
}

Result<void> save_applied_skills(const std::vector<AppliedSkill>& skills) {
  const auto dir = TRY(data_dir());
  const std::string text = TRY(applied_skills_text(skills));
  if (auto ec = platform::replace_file(dir / kFileName, text, platform::Durability::Cached))
    return std::unexpected(AppError::io(ec));
  return {};
}

Result<void> change_applied_skills(const std::function<void(std::vector<AppliedSkill>&)>& change) {
  std::lock_guard guard(change_lock());
  std::vector<AppliedSkill> skills = load_applied_skills();
  change(skills);
  return save_applied_skills(skills);
}

Result<ojson> cmd_list_applied_skills(const Args&) {
  ojson list = ojson::array();
  for (const auto& s : load_applied_skills()) list.push_back(applied_skill_to_json(s));
  return list;
}

}  // namespace quillfen::install
