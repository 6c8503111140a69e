// Seams of the automatic configuration that only tests move: the per-request time limit and a
// callback at the points of a token creation where a crash matters. The program never sets them.
#pragma once

#include <chrono>
#include <string_view>

namespace quillfen::setup {

// The points of a token creation, in the order a run passes them.
namespace creation_point {
inline constexpr std::string_view kReserved = "reserved";        // reservation on disk, request not sent
inline constexpr std::string_view kAnswered = "answered";        // creation reply read as success
inline constexpr std::string_view kListed = "listed";            // new token found, not yet confirmed
inline constexpr std::string_view kConfirmed = "confirmed";      // confirmation on disk
}  // namespace creation_point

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
