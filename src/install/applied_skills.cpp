#include "install/applied_skills.h"

#include <mutex>

#include <fmt/format.h>

#include "core/folders.h"
#include "platform/files.h"
#include "support/sync.h"
#include "support/text.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "applied.json";
constexpr const char* kLockName = "applied.lock";  // carries the lock only; never read or removed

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

// Puts a file that does not parse, `text`, out of the way, so that no save overwrites what it holds.
// A plain file is moved. A link stays a link, as every save keeps it (it may lead into a folder the
// user keeps elsewhere): the text is copied aside and the file it leads to then holds an empty list.
AppError keep_damaged_file(const fs::path& file, const std::string& text) {
  const fs::path kept = file.parent_path() / kDamagedAppliedSkillsName;
  const bool link = platform::link_target(file) != file;
  std::error_code ec;
  if (link) {
    ec = platform::replace_file(kept, text, platform::Durability::OnDisk);
  } else {
    fs::rename(file, kept, ec);
  }
  if (ec) {
    return AppError::io(
        fmt::format("已应用 skill 的记录 {} 无法解析，也无法移到 {}（{}），本次操作未执行；请将它移走或删除后重试",
                    text::path_text(file), text::path_text(kept), os_error_text(ec)));
  }
  if (link) {
    const auto emptied = save_applied_skills({});
    if (!emptied) {
      return AppError::io(
          fmt::format("已应用 skill 的记录 {} 无法解析，已原样复制到 "
                      "{}，但无法把它清空（{}），本次操作未执行；请将它移走或删除后重试",
                      text::path_text(file), text::path_text(kept), emptied.error().detail));
    }
  }
  return AppError::message(
      fmt::format("已应用 skill 的记录 {} 无法解析，已原样{}到 {}，本次操作未执行；请重试，记录将从空列表重新开始"
                  "（旧记录可在该文件中查看）",
                  text::path_text(file), link ? "复制" : "移", text::path_text(kept)));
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
  const auto read = platform::read_whole_file(*dir / kFileName);
  if (!read) return {};
  const std::optional<std::string>& text = *read;
  if (!text) return {};
  return parse_applied_skills(*text).value_or(std::vector<AppliedSkill>{});
}

Result<void> save_applied_skills(const std::vector<AppliedSkill>& skills) {
  const auto dir = TRY(data_dir());
  const std::string text = TRY(applied_skills_text(skills));
  if (auto ec = platform::replace_file(dir / kFileName, text, platform::Durability::OnDisk))
    return std::unexpected(AppError::io(ec));
  return {};
}

Result<void> change_applied_skills(const std::function<void(std::vector<AppliedSkill>&)>& change) {
  // This process's callers queue in order; the file lock then keeps another copy out.
  std::lock_guard guard(change_lock());
  const platform::FileLock held = TRY(wait_for_data_lock(kLockName));
  const fs::path file = TRY(data_dir()) / kFileName;
  auto read = io_result(platform::read_whole_file(file));
  if (!read) {
    return std::unexpected(
        AppError::io(fmt::format("无法读取已应用 skill 的记录 {}（{}），本次操作未执行；请检查该文件后重试",
                                 text::path_text(file), read.error().detail)));
  }
  const std::optional<std::string>& text = *read;
  std::vector<AppliedSkill> skills;
  if (text) {
    auto parsed = parse_applied_skills(*text);
    if (!parsed) return std::unexpected(keep_damaged_file(file, *text));
    skills = std::move(*parsed);
  }
  change(skills);
  return save_applied_skills(skills);
}

Result<ojson> cmd_list_applied_skills(const Args&) {
  ojson list = ojson::array();
  for (const auto& s : load_applied_skills()) list.push_back(applied_skill_to_json(s));
  return list;
}

}  // namespace quillfen::install
