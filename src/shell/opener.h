// The page's URL opener: addresses go to the system's default handler, but only those that match
// one of the granted patterns.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::shell {

inline constexpr std::array<std::string_view, 4> kOpenerPatterns = {"mailto:*", "tel:*", "http://*", "https://*"};

// Glob match where "*" stands for any run of characters (also none, also "/"); everything else,
// letter case included, must match as written.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the opener may open `url`: it matches one of kOpenerPatterns as written.
bool url_allowed(std::string_view url);

// The opener's answer to an address outside its patterns.
std::string refused_url_text(std::string_view url);

// Checks the address, then hands it to the system's default handler without waiting for it.
std::expected<void, std::string> open_url(std::string_view url);

// The OS step: starts the default handler for an address already checked.
std::expected<void, std::string> launch_default_handler(const std::string& url);

}  // namespace quillfen::shell
