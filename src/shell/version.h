// Release versions as the update check compares them (Semantic Versioning 2.0 precedence).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build", with an optional leading "v"; nullopt for anything else.
std::optional<Version> parse_version(std::string_view text);

// Whether `candidate` is a newer release than `current`; nullopt when either does not parse.
std::optional<bool> is_newer(std::string_view candidate, std::string_view current);

}  // namespace quillfen::shell
