// The test binary's own rename(): it takes precedence over the C library's for every caller in the
// binary (std::filesystem included) and hands over to it unless a RenameFault is alive.
#include "support/rename_fault.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

namespace quillfen::testing {
namespace {

struct Active {
  std::string file_name;
  int error = 0;
};

std::mutex g_mutex;
std::optional<Active> g_active;

std::optional<int> injected_error(const char* to) {
  std::lock_guard guard(g_mutex);
  if (!g_active || to == nullptr) return std::nullopt;
  const char* slash = std::strrchr(to, '/');
  const char* name = slash != nullptr ? slash + 1 : to;
  if (g_active->file_name != name) return std::nullopt;
  return g_active->error;
}

}  // namespace

RenameFault::RenameFault(std::string file_name, int error) {
  std::lock_guard guard(g_mutex);
  g_active = Active{std::move(file_name), error};
}

RenameFault::~RenameFault() {
  std::lock_guard guard(g_mutex);
  g_active.reset();
}

}  // namespace quillfen::testing

extern "C" int rename(const char* from, const char* to) noexcept {
  using RenameFn = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
  if (const auto error = quillfen::testing::injected_error(to)) {
    errno = *error;
    return -1;
  }
  return real(from, to);
}
