// The user's known folders (Windows: SHGetKnownFolderPath; elsewhere their usual counterparts).
#pragma once

#include <filesystem>
#include <optional>

namespace quillfen::platform {

enum class KnownFolder {
  RoamingAppData,  // Linux: $XDG_CONFIG_HOME, else ~/.config
  Profile,         // Linux: $HOME, else the passwd entry
  LocalAppData,    // Linux: $XDG_DATA_HOME, else ~/.local/share
  Temp,            // Linux: $TMPDIR, else /tmp
};

// Looked up afresh on every call; nullopt when the system cannot say.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// Makes known_folder answer `path` for `folder` in this process, for tests that need folders of
// their own (nullopt: the system's answer again).
void override_known_folder(KnownFolder folder, std::optional<std::filesystem::path> path);

namespace detail {
std::optional<std::filesystem::path> known_folder_override(KnownFolder folder);
}  // namespace detail

}  // namespace quillfen::platform
