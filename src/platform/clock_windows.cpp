/*
 * Reads the system time and joins its two 32-bit halves into one 64-bit FILETIME count.
 */
#include <windows.h>

#include "platform/clock.h"

namespace quillfen::platform {

std::uint64_t system_filetime_now() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace quillfen::platform
