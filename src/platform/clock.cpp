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

ScopedClock::ScopedClock(Source source) : previous_(g_source.exchange(source)) {}

ScopedClock::~ScopedClock() { g_source.store(previous_); }

}  // namespace quillfen::platform
