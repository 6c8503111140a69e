// What both systems share of the whole-file replace: the temporaries' names and their clean-up.
#include <mutex>
#include <string>

#include "platform/files.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

std::mutex g_failure_mutex;
std::string g_failure_name;
std::error_code g_failure;
std::optional<int> g_failures_left;

}  // namespace

void set_replace_failure(std::string file_name, std::error_code error, std::optional<int> times) {
  const std::lock_guard guard(g_failure_mutex);
  g_failure_name = std::move(file_name);
  g_failure = error;
  g_failures_left = times;
}

namespace detail {

std::error_code replace_failure(const std::filesystem::path& path) {
  const std::lock_guard guard(g_failure_mutex);
  if (g_failure_name.empty() || text::path_text(path.filename()) != g_failure_name) return {};
  if (g_failures_left && (*g_failures_left)-- <= 0) return {};
  return g_failure;
}

}  // namespace detail

std::optional<std::string_view> replaced_file_name(std::string_view name) {
  if (name.size() < 1 + kTemporaryMark.size() + kTemporaryRandom || name.front() != '.') return std::nullopt;
  const std::string_view random = name.substr(name.size() - kTemporaryRandom);
  for (const char c : random) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  name.remove_prefix(1);
  name.remove_suffix(kTemporaryRandom);
  if (!name.ends_with(kTemporaryMark)) return std::nullopt;
  name.remove_suffix(kTemporaryMark.size());
  if (name.empty()) return std::nullopt;
  return name;
}

void remove_stale_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& leftover,
                        std::chrono::minutes min_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : it) {
    const std::string name = text::path_text(entry.path().filename());
    if (!leftover(name)) continue;
    // Never a link or a folder, whatever its name: only a file this program could have made.
    if (!fs::is_regular_file(entry.symlink_status(ec)) || ec) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || now - written < min_age) continue;
    fs::remove(entry.path(), ec);
  }
}

}  // namespace quillfen::platform
