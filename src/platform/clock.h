// The system clock as Windows gives it (GetSystemTimePreciseAsFileTime).
#pragma once

#include <cstdint>

namespace quillfen::platform {

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
std::uint64_t system_time_as_filetime();
// The same, always from the system's own clock (one file per OS).
std::uint64_t system_filetime_now();

// Whole seconds since 1970-01-01 UTC of a FILETIME count; 0 before 1970.
std::int64_t unix_secs_from_filetime(std::uint64_t filetime);
// system_time_as_filetime in those seconds.
std::int64_t unix_now_secs();

// While one is alive, system_time_as_filetime answers with `source` instead of the system clock,
// so that a test can set the clock anywhere (before 1970, say).
class ScopedClock {
 public:
  using Source = std::uint64_t (*)();
  explicit ScopedClock(Source source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Source previous_;
};

}  // namespace quillfen::platform
