// The program's data folder, the Codex home and the configuration lock shared by all running copies.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "platform/file_lock.h"

namespace quillfen {

// Creates `dir` with its parents when missing; a file in the way is an Io error.
Result<std::filesystem::path> make_folder(std::filesystem::path dir);

// Roaming application data + "quillfen", created with its parents on every call.
Result<std::filesystem::path> data_dir();
// User profile + ".codex"; not created here.
Result<std::filesystem::path> codex_home();

// Held until the returned lock is destroyed (closing the file is the only release).
using SetupLock = platform::FileLock;
Result<SetupLock> acquire_setup_lock(const std::filesystem::path& path);

// Waits for the lock carried by the file `name` in the data folder (never read or removed), for a
// short change that another running copy of the program may make at the same time.
Result<platform::FileLock> wait_for_data_lock(std::string_view name);

inline constexpr const char* kSetupBusyText = "另一个 Quillfen 正在配置，请稍后重试";

}  // namespace quillfen
