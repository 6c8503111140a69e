#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/folders.h"
#include "platform/files.h"
#include "platform/user_env.h"
#include "shell/updater.h"

namespace quillfen {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

std::shared_ptr<AppState> build_app_state() {
  auto client = http::Client::create(shared_client_options());
  if (!client) fatal("构建 HTTP 客户端失败: " + client.error().text);
  return std::make_shared<AppState>(std::move(*client), load_settings());
}

void remove_stale_temporaries(const std::filesystem::path& program) {
  // Longer than any write takes; a download in progress writes at least every stall limit.
  constexpr std::chrono::minutes kStale{10};
  // The data folder is the program's own: every replace_file temporary in it is ours.
  if (auto dir = data_dir()) {
    platform::remove_stale_files(
        *dir, [](std::string_view name) { return platform::replaced_file_name(name).has_value(); }, kStale);
  }
  // Codex's folder: only the file we write there.
  if (auto home = codex_home()) {
    platform::remove_stale_files(
        *home, [](std::string_view name) { return platform::replaced_file_name(name) == "config.toml"; }, kStale);
  }
  platform::remove_stale_environment_files(kStale);
  if (!program.empty()) {
    platform::remove_stale_files(
        shell::package_folder(program),
        [&](std::string_view name) { return shell::is_package_file_name(program, name); }, kStale);
  }
}

}  // namespace quillfen
