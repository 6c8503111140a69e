/*
 * Answers known_folder on Linux: a test override first, then environment variables, then places
 * under the home folder. The home folder comes from $HOME or else the passwd entry of the real
 * user. The config and data folders are created before they are returned; Temp is not.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillfen::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A set but empty variable counts as unset.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home() {
  if (auto h = env_path("HOME")) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A buffer too small for the entry's strings makes the lookup fail, and the answer is nullopt.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr ||
      *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// As the system's own known folders on Windows, the per-user data folders exist once asked for:
// a fresh account has no ~/.local/share until something writes there.
std::optional<std::filesystem::path> created(std::optional<std::filesystem::path> path) {
  if (path) {
    std::error_code ec;
    // Mode 0700 goes only on a folder made just now, the deepest one; errors are ignored and the
    // path is returned anyway.
    if (std::filesystem::create_directories(*path, ec)) {
      std::filesystem::permissions(*path, std::filesystem::perms::owner_all, ec);
    }
  }
  return path;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  if (auto moved = detail::known_folder_override(folder)) return moved;
  switch (folder) {
    case KnownFolder::RoamingAppData:
      if (auto p = env_path("XDG_CONFIG_HOME")) return created(p);
      if (auto h = home()) return created(*h / ".config");
      return std::nullopt;
    case KnownFolder::Profile: return home();
    case KnownFolder::LocalAppData:
      if (auto p = env_path("XDG_DATA_HOME")) return created(p);
      if (auto h = home()) return created(*h / ".local" / "share");
      return std::nullopt;
    case KnownFolder::Temp:
      if (auto p = env_path("TMPDIR")) return p;
      return std::filesystem::path("/tmp");
  }
  return std::nullopt;
}

}  // namespace quillfen::platform
