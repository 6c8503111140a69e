#include "install/skills.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>

#include <fmt/format.h>

#include "core/folders.h"
#include "install/applied_skills.h"
#include "install/archive.h"
#include "install/skill_catalogue.h"
#include "install/skill_names.h"
#include "newapi/gateway.h"
#include "newapi/relogin.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/sync.h"
#include "support/text.h"
#include "support/url/url.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

// A skill is a few documents and scripts; the archive is held in memory while it unpacks.
constexpr std::uint64_t kMaxSkillArchive = 64ull << 20;

// The archive, whole in memory. A reply that is not 2xx is judged by its status alone: its body
// is not read, so a broken one does not hide the status. One larger than kMaxSkillArchive is
// refused at its Content-Length, or as soon as its body runs past the limit.
Result<std::string> download_archive(const AppState& state, const std::string& url) {
  http::Request request;
  request.url = url;
  int status = 0;
  bool too_large = false;
  std::string body;
  request.on_reply = [&](const http::Response& reply) {
    status = reply.status;
    if (!http::is_success(status)) return false;
    const auto length = reply.header("Content-Length");
    const auto announced = length ? http::parse_content_length(*length) : std::nullopt;
    too_large = announced && *announced > kMaxSkillArchive;
    if (announced && !too_large) body.reserve(static_cast<std::size_t>(*announced));
    return !too_large;
  };
  request.on_chunk = [&](std::string_view chunk) {
    too_large = chunk.size() > kMaxSkillArchive - body.size();
    if (too_large) return false;
    body.append(chunk);
    return true;
  };
  auto sent = state.client->send(request);
  if (status != 0 && !http::is_success(status)) {
    return std::unexpected(AppError::api(fmt::format("下载失败 HTTP {}：{}", http::status_text(status), url)));
  }
  if (too_large) {
    return std::unexpected(AppError::message(fmt::format(
        "skill 压缩包超过 {} 的上限，已停止下载，现有的 skill 未做任何改动。请联系网关管理员检查该 skill：{}",
        text::byte_size_text(kMaxSkillArchive), url)));
  }
  if (!sent) return std::unexpected(AppError::network(std::move(sent.error().text)));
  return body;
}

// Beside the skill folders the commands keep temporaries of their own, named as replace_file
// names its temporaries (".NAME.quillfen-XXXXXX"): NAME is the skill id followed by one of these.
// The id rule refuses that form, so no skill folder is ever taken for one.
constexpr std::string_view kUnpacking = ".new";  // an archive being unpacked
constexpr std::string_view kReplaced = ".old";   // the folder it replaces, until the record says so

// Ids name folders, so two ids that the file system takes for one folder ("Tools" and "tools" on
// Windows) are one skill: one record, replaced or removed by either spelling.
bool same_id(std::string_view a, std::string_view b) { return platform::same_entry_name(a, b); }

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A name of that form that nothing in `skills` has yet.
fs::path free_temporary(const fs::path& skills, std::string_view id, std::string_view kind) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    std::string name = fmt::format(".{}{}{}", id, kind, platform::kTemporaryMark);
    for (std::size_t i = 0; i < platform::kTemporaryRandom; ++i) name += kAlphabet[random() % 62];
    fs::path path = skills / text::to_path(name);
    if (!entry_exists(path)) return path;
  }
}

// Held across a command's folder work and its record change, so that an apply and a removal of
// one id, here or in another copy of the program, never interleave, and what the temporaries
// hold is known to belong to no running command.
struct SkillsFolderLock {
  std::unique_lock<FifoMutex> here;
  platform::FileLock everywhere;
};

Result<SkillsFolderLock> lock_skills_folder() {
  static FifoMutex lock;
  std::unique_lock here(lock);
  platform::FileLock everywhere = TRY(wait_for_data_lock("skills.lock"));
  return SkillsFolderLock{std::move(here), std::move(everywhere)};
}

// What a command that ended half-way left beside the skill folders. An unpacking goes. A replaced
// folder goes back in its place when that place is empty and the record still lists it (the
// command ended between its two renames or before its record change), and goes otherwise.
void tidy_skills_folder(const fs::path& skills) {
  std::error_code ec;
  fs::directory_iterator it(skills, ec);
  if (ec) return;
  std::vector<std::pair<fs::path, std::string>> leftovers;  // path, NAME of the form
  for (const fs::directory_entry& entry : it) {
    const std::string name = text::path_text(entry.path().filename());
    const auto of = platform::replaced_file_name(name);
    if (of && (of->ends_with(kUnpacking) || of->ends_with(kReplaced))) leftovers.emplace_back(entry.path(), *of);
  }
  if (leftovers.empty()) return;
  const std::vector<AppliedSkill> records = load_applied_skills();
  for (const auto& [path, of] : leftovers) {
    if (of.ends_with(kReplaced)) {
      const std::string id = of.substr(0, of.size() - kReplaced.size());
      const fs::path place = skills / text::to_path(id);
      const bool recorded = std::ranges::any_of(records, [&](const AppliedSkill& r) { return same_id(r.id, id); });
      if (recorded && is_plain_folder_name(id) && !entry_exists(place) && !platform::rename_entry(path, place))
        continue;
    }
    fs::remove_all(path, ec);
  }
}

AppError folder_failure(std::string_view what, const fs::path& folder, const std::error_code& ec) {
  return AppError::io(
      fmt::format("无法{} skill 文件夹 {}（{}），它保持不变；请关闭正在使用其中文件的程序（如 Codex）后重试", what,
                  text::path_text(folder), os_error_text(ec)));
}

}  // namespace

Result<ojson> cmd_apply_skill(AppState& state, const Args& args) {
  const std::string name = TRY(args.text("name"));
  const std::vector<Skill> skills = TRY(fetch_skill_manifest(state));
  const auto entry = std::ranges::find(skills, name, &Skill::name);
  if (entry == skills.end()) return std::unexpected(AppError::message(fmt::format("清单中没有: {}", name)));
  const std::string id = skill_id_from_name(entry->name);
  if (!is_plain_folder_name(id)) return std::unexpected(AppError::message(bad_id_text(id)));

  // The base is read again: a change since the catalogue was fetched applies to the download.
  const std::string url =
      join_url(copy_newapi_base(state), "/resources/skills/" + url::encode_path_segment(entry->name));
  const std::string archive = TRY(download_archive(state, url));

  const auto home = TRY(codex_home());
  TRY(make_folder(home));
  const fs::path skills_folder = TRY(make_folder(home / "skills"));
  const SkillsFolderLock lock = TRY(lock_skills_folder());
  tidy_skills_folder(skills_folder);

  // Unpacked beside the skill folder and swapped in only when whole: a failure keeps the old one.
  const fs::path folder = skills_folder / text::to_path(id);
  const fs::path unpacked = free_temporary(skills_folder, id, kUnpacking);
  std::error_code ec;
  const auto discard = [&] { fs::remove_all(unpacked, ec); };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  if (auto done = extract_zip_bytes(std::span(bytes, archive.size()), unpacked, kSkillUnpackLimits); !done) {
    discard();
    return std::unexpected(std::move(done.error()));
  }
  std::optional<fs::path> replaced;
  if (entry_exists(folder)) {
    replaced = free_temporary(skills_folder, id, kReplaced);
    if (auto failed = platform::rename_entry(folder, *replaced)) {
      discard();
      return std::unexpected(folder_failure("替换", folder, failed));
    }
  }
  if (auto failed = platform::rename_entry(unpacked, folder)) {
    if (replaced) static_cast<void>(platform::rename_entry(*replaced, folder));
    discard();
    return std::unexpected(folder_failure("替换", folder, failed));
  }

  AppliedSkill record{id, entry->name, entry->version, text::path_text(folder), platform::unix_now_secs()};
  auto saved = change_applied_skills([&](std::vector<AppliedSkill>& list) {
    std::erase_if(list, [&](const AppliedSkill& s) { return same_id(s.id, id); });
    list.push_back(record);
  });
  if (!saved) {
    // Folder and record stay as they were: the new folder goes again, the old one returns.
    if (!platform::rename_entry(folder, unpacked) && replaced)
      static_cast<void>(platform::rename_entry(*replaced, folder));
    discard();
    return std::unexpected(std::move(saved.error()));
  }
  if (replaced) fs::remove_all(*replaced, ec);
  return applied_skill_to_json(record);
}

Result<ojson> cmd_remove_skill(const Args& args) {
  const std::string id = TRY(args.text("id"));
  if (!is_plain_folder_name(id)) return std::unexpected(AppError::message(bad_id_text(id)));
  const auto home = TRY(codex_home());
  const fs::path skills_folder = home / "skills";
  const SkillsFolderLock lock = TRY(lock_skills_folder());
  tidy_skills_folder(skills_folder);

  // Moved aside first and deleted once the record no longer lists it, so that a failed record
  // change puts it back.
  const fs::path folder = skills_folder / text::to_path(id);
  std::optional<fs::path> removed;
  if (entry_exists(folder)) {
    removed = free_temporary(skills_folder, id, kReplaced);
    if (auto failed = platform::rename_entry(folder, *removed))
      return std::unexpected(folder_failure("删除", folder, failed));
  }
  auto saved = change_applied_skills([&](std::vector<AppliedSkill>& list) {
    std::erase_if(list, [&](const AppliedSkill& s) { return same_id(s.id, id); });
  });
  if (!saved) {
    if (removed) static_cast<void>(platform::rename_entry(*removed, folder));
    return std::unexpected(std::move(saved.error()));
  }
  std::error_code ec;
  if (removed) fs::remove_all(*removed, ec);
  return ojson(nullptr);
}

}  // namespace quillfen::install
