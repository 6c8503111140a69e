// Text helpers shared by every layer: UTF-8/UTF-16 conversion, Unicode white space, case folding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::text {

bool is_valid_utf8(std::string_view s);

// Trims code points with the Unicode White_Space property at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Every trailing copy of `c` removed.
std::string_view trim_end_char(std::string_view s, char c);
std::string_view trim_start_char(std::string_view s, char c);

// Every occurrence of `what` (when not empty) replaced by `with`, left to right, never rescanning
// the replacement.
void replace_all(std::string& s, std::string_view what, std::string_view with);

// Full Unicode lower-casing of UTF-8 text (invalid bytes kept as they are).
std::string to_lower_unicode(std::string_view s);
// Only A-Z become a-z.
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// A size for a user text: "64 MiB", "4 GiB" or "1500 字节" (binary units, only when exact).
std::string byte_size_text(std::uint64_t bytes);

// Appends the UTF-8 form of `cp`; one below 0x110000 that is a surrogate gets the three bytes of
// its number, which is not valid UTF-8 (callers that want that form rely on it).
void append_utf8(std::string& out, char32_t cp);

// UTF-16 code units from UTF-8; nullopt when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view s);
// Strict: nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);
// Lenient: unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view s);
// Bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The one conversion between text and paths. A name from a package, a skill, a setting or the
// gateway becomes a path only through to_path, and a path becomes text only through path_text:
// the path's own constructor and string() read and write the system's code page on Windows.
// UTF-8 text as a path: UTF-16 on Windows (ill-formed bytes become U+FFFD), the bytes elsewhere.
std::filesystem::path to_path(std::string_view utf8);
// A path as UTF-8 text; what cannot be shown (an unpaired surrogate on Windows, ill-formed bytes
// elsewhere) becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The same, but nullopt when some of it cannot be shown.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

}  // namespace quillfen::text
