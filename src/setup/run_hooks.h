// Seams of the automatic configuration that only tests move: the per-request time limit and a
// callback at the points of a run where an interruption matters. The program never sets them.
#pragma once

#include <chrono>
#include <string_view>

namespace quillfen::setup {

// The points of a run, in the order it passes them.
namespace run_point {
inline constexpr std::string_view kReserved = "reserved";    // creation reserved on disk, request not sent
inline constexpr std::string_view kAnswered = "answered";    // creation reply read as success
inline constexpr std::string_view kListed = "listed";        // new token found, not yet confirmed
inline constexpr std::string_view kConfirmed = "confirmed";  // confirmation on disk
inline constexpr std::string_view kWriting = "writing";      // key chosen, nothing written yet
}  // namespace run_point

struct SetupHooks {
  std::chrono::milliseconds request_limit{30'000};
  void (*at_point)(std::string_view point) = nullptr;
};

// Process-wide; tests change it before they start a run and put it back afterwards.
SetupHooks& setup_hooks();

inline void pass_point(std::string_view point) {
  if (auto* f = setup_hooks().at_point) f(point);
}

}  // namespace quillfen::setup
