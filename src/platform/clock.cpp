/*
 * Answers the current time as a FILETIME count, from the system clock unless a ScopedClock has put
 * in a source, and converts such counts to Unix seconds.
 */
#include "platform/clock.h"

#include <atomic>

namespace quillfen::platform {

namespace {
std::atomic<ScopedClock::Source> g_source{nullptr};
}  // namespace

std::uint64_t system_time_as_filetime() {
  if (const auto source = g_source.load()) return source();
  return system_filetime_now();
}

std::int64_t unix_secs_from_filetime(std::uint64_t filetime) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000u;
  if (filetime < kUnixEpoch) return 0;
  // For example, kUnixEpoch plus 25,000,000 gives 2; any part of a second is dropped.
  return static_cast<std::int64_t>((filetime - kUnixEpoch) / 10'000'000u);
}

std::int64_t unix_now_secs() { return unix_secs_from_filetime(system_time_as_filetime()); }

ScopedClock::ScopedClock(Source source) : previous_(g_source.exchange(source)) {}

ScopedClock::~ScopedClock() { g_source.store(previous_); }

}  // namespace quillfen::platform
