// Text helpers shared by every layer: UTF-8/UTF-16 conversion, Unicode white space, case folding.
#pragma once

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

// UTF-16 code units from UTF-8; nullopt when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view s);
// Strict: nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);
// Lenient: unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view s);
// Bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillfen::text
