/*
 * Stores test overrides for known_folder, one optional path per KnownFolder, behind a mutex:
 * override_known_folder sets a slot and detail::known_folder_override returns a copy.
 */
#include <array>
#include <mutex>

#include "platform/folders.h"

namespace quillfen::platform {
namespace {

std::mutex g_mutex;
std::array<std::optional<std::filesystem::path>, 4> g_overrides;

// The enum's value is the index; at() throws for any beyond 3.
std::size_t slot(KnownFolder folder) { return static_cast<std::size_t>(folder); }

}  // namespace

void override_known_folder(KnownFolder folder, std::optional<std::filesystem::path> path) {
  const std::lock_guard guard(g_mutex);
  g_overrides.at(slot(folder)) = std::move(path);
}

namespace detail {

std::optional<std::filesystem::path> known_folder_override(KnownFolder folder) {
  const std::lock_guard guard(g_mutex);
  return g_overrides.at(slot(folder));
}

}  // namespace detail
}  // namespace quillfen::platform
