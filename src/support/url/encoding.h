// UTF-8 and percent-encoding helpers (Encoding Standard UTF-8 decode; URL Standard §1.3).
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace quillfen::url::detail {

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
int hex_value(int c);

// UTF-8 decode with each maximal invalid subpart replaced by U+FFFD, as the
// Encoding Standard's "UTF-8 decode without BOM" does.
std::u32string utf8_decode(std::string_view bytes);
using text::append_utf8;
std::string utf8_encode(std::u32string_view cps);
// The same replacement, but keeping UTF-8: the result is always valid UTF-8.
std::string utf8_sanitize(std::string_view bytes);

// URL Standard §1.3 percent-encode sets. Each contains the ones above it. `segment` is not the
// standard's: every byte but RFC 3986's unreserved characters (A-Z a-z 0-9 - . _ ~), so that a
// name stays one path segment whatever a server decodes.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, segment };

// Whether the ASCII byte b is in set; bytes >= 0x80 always are (C0 control set).
bool in_encode_set(unsigned char b, EncodeSet set);

// UTF-8 percent-encode of valid UTF-8 text: percent-encoding each byte of a
// code point in the set equals percent-encoding the code point, and every
// non-ASCII code point is in every set.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);
std::string percent_encode(std::string_view utf8, EncodeSet set);

// URL Standard §1.3 percent-decode (bytes in, bytes out).
std::string percent_decode(std::string_view input);

}  // namespace quillfen::url::detail
