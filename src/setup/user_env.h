// The current user's persistent environment, the program's local bin folder on the user's Path,
// and whole-file writes for the configuration step.
//
// Every call opens the environment afresh and closes it before returning; nothing is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/user_env.h"

namespace quillfen::setup {

// The user variable the key is written to, which the provider entry written here names as its
// env_key.
inline constexpr std::string_view kKeyVariable = "NEWAI_API_KEY";

// Names whose value the system or this program relies on: `Path`, `NEWAPI_BASE_URL` and the
// variables Windows itself sets, in any letter case. A key is never written under such a name.
bool is_protected_env_name(std::string_view name);

// A plain variable name: an ASCII letter or "_", then ASCII letters, digits and "_". Anything
// else (a NUL, where the registry would cut the name short, or an "=") names no variable this
// program writes.
bool is_plain_env_name(std::string_view name);

// The environment opened for reading and writing, created when missing. Failure: Io.
Result<platform::EnvironmentKey> open_user_environment();

// Tells running programs that the environment changed. Never fails.
void broadcast_environment_change();

// Writes `value` as a REG_SZ text (UTF-16LE with its terminating NUL), then broadcasts.
// Failure: Io, and nothing is broadcast.
Result<void> set_user_env_var(std::string_view name, std::string_view value);

// The user's variable, trimmed; nullopt when absent or blank. Looked up in the user environment
// first; only when it holds no such value, in this program's own process environment (which
// carries the machine-wide variables). A blank user value is final. A user value of a non-text
// type is Io; a process value that is not valid text is Config "环境变量不是有效文本".
Result<std::optional<std::string>> get_user_env_var(std::string_view name);

// A value of the open key as text: REG_SZ, REG_EXPAND_SZ (unexpanded) or REG_MULTI_SZ (inner
// NULs become line feeds), decoded leniently with every trailing NUL removed. Otherwise the
// Windows error: kFileNotFound, kBadFileType for other types, or what the store answered.
std::expected<std::string, std::uint32_t> read_environment_value(const platform::EnvironmentKey& key,
                                                                 std::string_view name);

// The local application-data folder + "Quillfen" + "bin", created with its parents.
// Failure: Config "无法确定本地数据目录" when the known folder cannot be had, Io otherwise.
Result<std::filesystem::path> local_bin_dir();

// Appends `folder` to the user's Path (kept REG_EXPAND_SZ, references unexpanded) unless an
// entry equal to it, ignoring ASCII letter case and surrounding spaces, is present; then nothing
// is written or broadcast. A Path that cannot be read as text is never replaced: Io.
Result<void> add_to_user_path(const std::filesystem::path& folder);

// Replaces the file's content with `bytes` whole. The file holds its old or its new content at
// every moment, keeps its permissions, and a symbolic link to it stays a link. Failure: Io.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// The Io error for a Windows error code: "{message} (os error {code})".
AppError environment_error(std::uint32_t code);

}  // namespace quillfen::setup
