// What both systems share of the whole-file replace: the temporaries' names and their clean-up.
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "support/text.h"

namespace quillfen::platform {
namespace {

// Guards the three settings below, written by set_replace_failure and read by
// detail::replace_failure from any thread.
std::mutex g_failure_mutex;
std::string g_failure_name;
std::error_code g_failure;
// nullopt: every matching call fails.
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
  // Only the last component is compared, so the name matches in any folder.
  if (g_failure_name.empty() || text::path_text(path.filename()) != g_failure_name) return {};
  // Tested before the decrement: with times 2 the count goes 2 then 1, both calls fail, and the
  // third call sees 0 and succeeds.
  if (g_failures_left && (*g_failures_left)-- <= 0) return {};
  return g_failure;
}

}  // namespace detail

std::optional<std::string_view> replaced_file_name(std::string_view name) {
  // Shortest accepted: 17 characters, which are the leading dot, the 10-character mark and 6
  // random ones.
  if (name.size() < 1 + kTemporaryMark.size() + kTemporaryRandom || name.front() != '.') return std::nullopt;
  const std::string_view random = name.substr(name.size() - kTemporaryRandom);
  for (const char c : random) {
    // The same 62 letters and digits the temporary names are made of.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  name.remove_prefix(1);
  name.remove_suffix(kTemporaryRandom);
  if (!name.ends_with(kTemporaryMark)) return std::nullopt;
  name.remove_suffix(kTemporaryMark.size());
  // ".notes.txt.quillfen-a1B2c3" gives "notes.txt", a view into the caller's string.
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
    // Kept when its time cannot be read or it is younger than min_age; a failed remove is ignored.
    if (ec || now - written < min_age) continue;
    fs::remove(entry.path(), ec);
  }
}

std::expected<std::optional<std::string>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Checked before ec so a missing file is nullopt, not an error.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) return std::unexpected(ec);
  if (std::filesystem::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // Cleared so an earlier errno is not taken for this open's; EIO when the open sets none.
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(open_for_reading(path), &std::fclose);
  if (!in) {
    // Gone between the look and the open: nothing is there.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  std::string bytes;
  std::array<char, std::size_t{16} * 1024> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get())) bytes.append(chunk.data(), n);
  if (std::ferror(in.get()) != 0) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

}  // namespace quillfen::platform
