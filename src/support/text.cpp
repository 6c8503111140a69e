/*
 * UTF-8 helpers sharing one strict decoder, which refuses overlong forms, surrogates and code
 * points above U+10FFFF. Trimming, case folding and UTF-16 conversion step through text with it,
 * and utf8_lossy repairs invalid bytes. The path functions pick a native_text overload by the
 * platform's path character type, so bytes pass through where paths are char and are converted to
 * UTF-16 elsewhere.
 */
#include "support/text.h"

#include <cstdint>
#include <type_traits>

#include "support/case_table.h"

namespace quillfen::text {

// Uses the largest unit that divides the size exactly, up to TiB: 3145728 gives "3 MiB", while
// 1536 is not a multiple of 1024 and stays "1536" with the byte suffix. Zero is handled first,
// since the loop would otherwise turn it into "0 TiB".
std::string byte_size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes == 0) return "0 字节";
  int unit = -1;
  std::uint64_t n = bytes;
  while (unit < 3 && n % 1024 == 0) {
    n /= 1024;
    ++unit;
  }
  return std::to_string(n) + (unit < 0 ? " 字节" : std::string(" ") + kUnits[unit]);
}

namespace {

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Values below min are overlong forms: C0 80 decodes to 0, which is under 0x80, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the code point that ends right before `end`, or npos when the bytes there are not UTF-8.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // Walks back over at most four bytes to the first byte that is not a continuation byte. That
  // byte is accepted only if the sequence it starts ends exactly at end.
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
      char32_t cp = 0;
      return decode(s, start, cp) == end - start ? start : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Stops at the first byte that does not decode, keeping any white space after it.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const std::size_t n = decode(s, i, cp);
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  // Also stops at bytes that do not decode, so white space before them is kept.
  while (end > 0) {
    const std::size_t start = previous_start(s, end);
    if (start == std::string_view::npos) break;
    char32_t cp = 0;
    decode(s, start, cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains what, such as "a"
  // into "aa", is not matched again.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

std::string_view trim_end_char(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view trim_start_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

// Bytes that do not decode are copied unchanged. ASCII letters are lowered directly, and other
// code points go through detail::simple_lower.
std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    i += n;
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {
      // The one code point whose full lower-case form is two code points.
      out += "i\xCC\x87";
    } else {
      append_utf8(out, detail::simple_lower(cp));
    }
  }
  return out;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Only ASCII letters are folded; every other byte must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(s, i, cp);
    if (n == 0) return std::nullopt;
    i += n;
    // Above the 16-bit range a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, whose
    // top ten bits give 0xD83D and low ten bits give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

namespace {
template <bool Lossy>
std::optional<std::string> from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    // A high surrogate followed by a low one joins into one code point. Any other surrogate is
    // unpaired: the strict conversion then gives nullopt, and the lossy one writes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if constexpr (!Lossy) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view s) { return from_utf16<false>(s); }
// The lossy conversion never fails.
std::string utf16_to_utf8_lossy(std::u16string_view s) {
  return *from_utf16<true>(s);  // NOLINT(bugprone-unchecked-optional-access)
}

std::string utf8_lossy(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  // Each maximal ill-formed subsequence becomes one U+FFFD (Unicode's recommended practice).
  std::string out;
  out.reserve(raw.size() + 8);
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto lead = static_cast<unsigned char>(raw[i]);
    std::size_t need = 0;
    // The narrower first-continuation ranges after E0, ED, F0 and F4 exclude overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) {
      out.push_back(raw[i++]);
      continue;
    }
    // C0, C1, F5 to FF and stray continuation bytes leave need at 0, so each such byte becomes one
    // replacement of its own.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      lo = lead == 0xE0 ? 0xA0 : 0x80;
      hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      lo = lead == 0xF0 ? 0x90 : 0x80;
      hi = lead == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t taken = 1;
    // A truncated sequence ends at the first byte out of range: E2 82 followed by "A" takes two
    // bytes, which become one replacement, and "A" is then copied as it is.
    while (taken <= need && i + taken < raw.size()) {
      const auto b = static_cast<unsigned char>(raw[i + taken]);
      if (b < (taken == 1 ? lo : 0x80) || b > (taken == 1 ? hi : 0xBF)) break;
      ++taken;
    }
    if (need > 0 && taken == need + 1) {
      out.append(raw, i, taken);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += taken;
  }
  return out;
}

namespace {

// Paths of UTF-16 code units (Windows).
[[maybe_unused]] std::string native_text(std::wstring_view wide) {
  // Each overload is chosen by the type of path::native(), so only one native_text and one
  // exact_native_text are used on a given platform.
  return utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
}

// Paths of bytes, meant to be UTF-8 but not promised to be.
[[maybe_unused]] std::string native_text(std::string_view raw) { return utf8_lossy(raw); }

[[maybe_unused]] std::optional<std::string> exact_native_text(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}
[[maybe_unused]] std::optional<std::string> exact_native_text(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace

std::filesystem::path to_path(std::string_view utf8) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    // Where paths are char, the bytes pass through unchanged, even when they are not valid UTF-8.
    return std::filesystem::path(std::string(utf8));
  } else {
    // utf8_lossy's result is valid UTF-8, which always converts.
    const std::u16string units = *utf8_to_utf16(utf8_lossy(utf8));  // NOLINT(bugprone-unchecked-optional-access)
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
  }
}

// Invalid text in a path is replaced here; exact_path_text gives nullopt instead.
std::string path_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::optional<std::string> exact_path_text(const std::filesystem::path& path) {
  return exact_native_text(path.native());
}

}  // namespace quillfen::text
