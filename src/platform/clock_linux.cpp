#include "platform/clock.h"

#include <time.h>

namespace quillfen::platform {

std::uint64_t system_filetime_now() {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1601 has no FILETIME; the earliest one stands in for it.
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 10'000'000u + static_cast<std::uint64_t>(ts.tv_nsec / 100);
}

}  // namespace quillfen::platform
