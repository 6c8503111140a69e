/*
 * Provides the byte-level text helpers for URLs: UTF-8 decoding with U+FFFD replacement, UTF-8
 * re-encoding and sanitising, percent-encode set membership, and percent encoding and decoding. A
 * single decoder walks the bytes and feeds each code point to a callback, which utf8_decode stores
 * and utf8_sanitize writes back out as UTF-8. Percent encoding works one byte at a time against an
 * EncodeSet, and decoding leaves malformed escapes as they are.
 */
#include "support/url/encoding.h"

namespace quillfen::url::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Runs the Encoding Standard's UTF-8 decoder, handing each code point to emit.
template <class Emit>
void decode_utf8(std::string_view bytes, Emit emit) {
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // These bounds restrict the next continuation byte. They are narrowed after E0, ED, F0 and F4 to
  // reject overlong forms, surrogates and code points above U+10FFFF, then reset after each byte.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        emit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xFu;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7u;
      } else {
        // C0, C1, F5 to FF and stray continuation bytes each give one U+FFFD.
        emit(kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      // For example, E0 80 gives two U+FFFD: one here, and one when 80 is read again as a lead
      // byte.
      emit(kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input gives a single U+FFFD.
  if (needed != 0) emit(kReplacement);
}

}  // namespace

int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  // Expects a hex digit; setting bit 0x20 folds A to F onto a to f.
  return (c | 0x20) - 'a' + 10;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  // Each code point consumes at least one byte, so the input size bounds the output.
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string utf8_encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool in_encode_set(unsigned char b, EncodeSet set) {
  // C0 control percent-encode set: C0 controls and everything above U+007E.
  if (b < 0x20 || b > 0x7E) return true;
  const auto c = static_cast<char>(b);
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
    case EncodeSet::special_query:
    case EncodeSet::path:
    case EncodeSet::userinfo:
    case EncodeSet::component: break;
    case EncodeSet::segment: return !is_ascii_alphanumeric(c) && c != '-' && c != '.' && c != '_' && c != '~';
  }
  // Query percent-encode set and the sets built on it.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::query) return false;
  if (set == EncodeSet::special_query) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::path) return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|') {
    return true;
  }
  if (set == EncodeSet::userinfo) return false;
  return (c >= '$' && c <= '&') || c == '+' || c == ',';
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_encode_set(b, set)) {
      out.push_back('%');
      // Hex digits are uppercase, so byte 0xC3 becomes %C3.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A % without two hex digits after it is copied unchanged; for example, %4 and %zz stay as
    // they are. Decoded bytes are not checked as UTF-8.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace quillfen::url::detail
