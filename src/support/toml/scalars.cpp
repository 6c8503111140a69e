// The parser's scalars and key segments: strings, numbers, booleans, dates and times, and the
// character rules they share.
#include <charconv>
#include <cstring>
#include <limits>

#include "support/toml/parser.h"

namespace quillfen::toml::detail {

namespace {

// A bare key segment may hold only ASCII letters, digits, underscore and hyphen, so a dot, space
// or quote ends the segment.
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

// Control characters other than tab are refused in comments and strings.
bool is_forbidden_control(char c) {
  // Compared as unsigned, so UTF-8 lead and continuation bytes (0x80 and up) never count as
  // control characters; the set is 0x00–0x1F except tab, plus DEL, which includes LF and CR, and
  // that is why ordinary_run stops at line ends.
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

// Any base other than 2, 8 or 16 is read as decimal, and hex digits are accepted in either case.
bool is_digit_in_base(char c, int base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return is_digit(c);
  }
}

// Digits with single underscores between them: "1_000", not "_1", "1_" or "1__0".
bool valid_digit_groups(std::string_view s, int base) {
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // s[i + 1] is always in range here because the last character was already checked not to be
      // an underscore; "1_000" passes in base 10, while "1__0" stops at this line.
      if (s[i + 1] == '_') return false;
    } else if (!is_digit_in_base(s[i], base)) {
      return false;
    }
  }
  return true;
}

// std::from_chars does not accept underscores, so digit groups are joined before conversion.
std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years, 1900 is not; month must be 1–12, which
  // parse_date checks before it calls this.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex character, which parse_escape treats as a failed escape.
  return -1;
}

}  // namespace

// Returns the offset of the first byte that starts an invalid, overlong or truncated sequence, or
// npos when the whole text is valid.
std::size_t find_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  // Positions past the end read as 0, which fails every continuation check, so a sequence cut off
  // at the end is reported at its lead byte.
  auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0U; };
  while (i < text.size()) {
    // Eight ASCII bytes at a time, the common case.
    if (std::uint64_t word = 0; i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      // When no byte of the eight has its high bit set, all eight are ASCII and are skipped
      // together; otherwise the byte at i goes through the full check below.
      if ((word & 0x8080808080808080U) == 0) {
        i += sizeof word;
        continue;
      }
    }
    unsigned b = byte(i);
    std::size_t extra = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only begin overlong two-byte forms, and lone continuation bytes and F5–FF
    // begin nothing, so all of these fall to the final else.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      // After E0 the second byte must be A0–BF and after F0 it must be 90–BF, which refuses
      // overlong forms; after F4 it must be 80–8F, which keeps code points at or below U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    unsigned second = byte(i + 1);
    if (second < lo || second > hi) return i;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((byte(i + k) & 0xC0U) != 0x80U) return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

// A scalar written in its normal form needs no copy of its text.
void Parser::keep_spelling(Value& value, std::string_view raw) {
  // The value is rendered with append_scalar and compared with its source text; only a differing
  // spelling costs a stored copy of the raw span.
  std::string normal;
  append_scalar(normal, value);
  if (normal == raw) {
    value.spelling_ = Spelling::Normal;
  } else {
    value.spelling_ = Spelling::Verbatim;
    value.raw_.set(raw);
  }
}

std::size_t Parser::newline_length() const {
  // A lone CR yields 0 like any other character, and callers report it themselves.
  if (peek() == '\n') return 1;
  if (peek() == '\r' && peek(1) == '\n') return 2;
  return 0;
}

bool Parser::fail_at(std::size_t offset, std::string message) {
  // Only the first error is kept; later failures still return false without overwriting it.
  if (error_) return false;
  ParseError error{std::move(message), 1, 1};
  for (std::size_t i = 0; i < offset && i < src_.size(); ++i) {
    auto u = static_cast<unsigned char>(src_[i]);
    if (u == '\n') {
      ++error.line;
      error.column = 1;
    } else if ((u & 0xC0U) != 0x80U) {
      ++error.column;
    }
  }
  error_ = std::move(error);
  return false;
}

bool Parser::check_encoding() {
  // The whole source is checked once, and the error points at the first bad byte.
  std::size_t bad = find_invalid_utf8(src_);
  if (bad == std::string_view::npos) return true;
  return fail_at(bad, "the document is not valid UTF-8");
}

std::string_view Parser::take_spaces() {
  std::size_t start = pos_;
  while (peek() == ' ' || peek() == '\t') ++pos_;
  return src_.substr(start, pos_ - start);
}

bool Parser::take_comment() {
  // Starts at '#' and stops before the line end, so take_trivia consumes the newline on its next
  // pass.
  for (; pos_ < src_.size(); ++pos_) {
    char c = src_[pos_];
    // Only a CR that begins CRLF ends the comment here; a lone CR is a forbidden control and
    // fails.
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) break;
    if (is_forbidden_control(c)) return fail("control character in a comment");
  }
  return true;
}

bool Parser::take_trivia(std::string_view& out) {
  // Spaces, comments and line ends are consumed in any mix until something else appears, and out
  // receives the exact span passed over.
  std::size_t start = pos_;
  for (;;) {
    take_spaces();
    if (peek() == '#') {
      if (!take_comment()) return false;
    } else if (std::size_t n = newline_length()) {
      pos_ += n;
    } else if (peek() == '\r') {
      // A CR not followed by LF, which newline_length did not count, is refused rather than taken
      // as a line end.
      return fail("carriage return not followed by a line feed");
    } else {
      out = src_.substr(start, pos_ - start);
      return true;
    }
  }
}

bool Parser::parse_key_segment(Key& key) {
  std::size_t start = pos_;
  char c = peek();
  // A bare segment is taken exactly as written, so no raw copy is needed.
  if (is_bare_key_char(c)) {
    while (is_bare_key_char(peek())) ++pos_;
    key.name_.assign(src_.substr(start, pos_ - start));
    key.spelling_ = Spelling::Bare;
    return true;
  }
  if (c == '"' || c == '\'') {
    // Triple quotes are refused before the opening quote is consumed, so the error sits at the
    // key.
    if (looking_at(c == '"' ? "\"\"\"" : "'''")) return fail("a multi-line string cannot be a key");
    ++pos_;
    key.name_.clear();
    if (!(c == '"' ? parse_basic(key.name_, false) : parse_literal(key.name_, false))) return false;
    std::string_view raw = src_.substr(start, pos_ - start);
    // The text between the quotes equals the decoded name only when no escape was used; "a\tb"
    // written with an escape decodes differently, so its raw spelling is stored.
    if (raw.substr(1, raw.size() - 2) == key.name_) {
      key.spelling_ = c == '"' ? Spelling::Basic : Spelling::Literal;
    } else {
      key.spelling_ = Spelling::Verbatim;
      key.raw_.set(raw);
    }
    return true;
  }
  if (at_end() || newline_length() != 0) return fail("expected a key before the end of the line");
  return fail(std::string("unexpected character '") + c + "' where a key should be");
}

bool Parser::parse_string(Value& out) {
  std::size_t start = pos_;
  char quote = peek();
  // Multi-line strings always keep their raw text, because the comparison below is made only for
  // single-line ones.
  bool multiline = looking_at(quote == '"' ? "\"\"\"" : "'''");
  pos_ += multiline ? 3 : 1;
  if (multiline) pos_ += newline_length();  // a line end right after the opening quotes is dropped
  std::string text;
  if (!(quote == '"' ? parse_basic(text, multiline) : parse_literal(text, multiline))) return false;
  std::string_view raw = src_.substr(start, pos_ - start);
  if (!multiline && raw.substr(1, raw.size() - 2) == text) {
    out.spelling_ = quote == '"' ? Spelling::Basic : Spelling::Literal;
  } else {
    out.spelling_ = Spelling::Verbatim;
    out.raw_.set(raw);
  }
  out.data_ = std::move(text);
  return check_value_end();
}

namespace {

// Length of the run at the start of `text` that a string takes as it is:
// no quote of its kind, no backslash in a basic string, no line end and no
// control character.
std::size_t ordinary_run(std::string_view text, char quote) {
  std::size_t n = 0;
  while (n < text.size()) {
    char c = text[n];
    if (c == quote || (quote == '"' && c == '\\') || is_forbidden_control(c)) break;
    ++n;
  }
  return n;
}

}  // namespace

bool Parser::parse_basic(std::string& out, bool multiline) {
  for (;;) {
    // The run copies text that needs no attention in one step, and the branches below then deal
    // with the single character that stopped it.
    if (std::size_t n = ordinary_run(src_.substr(pos_), '"')) {
      out.append(src_.substr(pos_, n));
      pos_ += n;
    }
    if (at_end()) return fail("unterminated string");
    char c = peek();
    if (c == '"') {
      if (!multiline) {
        ++pos_;
        return true;
      }
      // In a multi-line string one or two quotes are content, while a run of three to five closes
      // it, keeping the extra one or two as content; a""""  (four quotes) appends one quote and
      // closes, and six or more are refused.
      std::size_t run = 0;
      while (peek(run) == '"') ++run;
      if (run >= 3) {
        if (run > 5) return fail("too many quotes at the end of a multi-line string");
        out.append(run - 3, '"');
        pos_ += run;
        return true;
      }
      out.append(run, '"');
      pos_ += run;
    } else if (c == '\\') {
      if (!parse_escape(out, multiline)) return false;
    } else if (std::size_t n = newline_length()) {
      if (!multiline) return fail("line break in a single-line string");
      // A CRLF inside the string is stored as a single LF.
      out += '\n';
      pos_ += n;
    } else if (is_forbidden_control(c)) {
      return fail(c == '\r' ? "carriage return not followed by a line feed" : "control character in a string");
    } else {
      out += c;
      ++pos_;
    }
  }
}

bool Parser::parse_escape(std::string& out, bool multiline) {
  std::size_t start = pos_;
  // pos_ now rests on the escape letter, and the ++pos_ at the end moves past it.
  ++pos_;  // the backslash
  char c = peek();
  switch (c) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'u':
    case 'U': {
      int digits = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (int i = 1; i <= digits; ++i) {
        int h = hex_value(peek(static_cast<std::size_t>(i)));
        if (h < 0)
          return fail_at(start, "escape \\" + std::string(1, c) + " needs " + std::to_string(digits) + " hex digits");
        cp = cp * 16 + static_cast<std::uint32_t>(h);
      }
      // Surrogate halves and values above U+10FFFF are not Unicode scalar values, so no UTF-8
      // sequence exists for them.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return fail_at(start, "escape is not a Unicode scalar value");
      append_utf8(out, cp);
      // Skips the digits; the final ++pos_ then skips the escape letter.
      pos_ += static_cast<std::size_t>(digits);
      break;
    }
    default: {
      // In a multi-line basic string a backslash ending a line (spaces may
      // follow it) joins the lines: the line end and the whitespace after it
      // are dropped.
      std::size_t probe = pos_;
      while (probe < src_.size() && (src_[probe] == ' ' || src_[probe] == '\t')) ++probe;
      // Spaces or tabs may sit between the backslash and the line end, but nothing else may.
      bool line_end =
          probe < src_.size() &&
          (src_[probe] == '\n' || (src_[probe] == '\r' && probe + 1 < src_.size() && src_[probe + 1] == '\n'));
      if (!line_end || !multiline) return fail_at(start, "unknown escape sequence");
      pos_ = probe;
      // Line ends and whitespace are eaten, including blank lines, and the function returns before
      // the closing ++pos_ because pos_ already rests on the next kept character.
      for (;;) {
        if (std::size_t n = newline_length()) {
          pos_ += n;
        } else if (peek() == ' ' || peek() == '\t') {
          ++pos_;
        } else {
          return true;
        }
      }
    }
  }
  ++pos_;
  return true;
}

bool Parser::parse_literal(std::string& out, bool multiline) {
  for (;;) {
    // Literal strings have no escapes, so a backslash is copied like any other character; the
    // quote-run rule matches parse_basic.
    if (std::size_t n = ordinary_run(src_.substr(pos_), '\'')) {
      out.append(src_.substr(pos_, n));
      pos_ += n;
    }
    if (at_end()) return fail("unterminated string");
    char c = peek();
    if (c == '\'') {
      if (!multiline) {
        ++pos_;
        return true;
      }
      std::size_t run = 0;
      while (peek(run) == '\'') ++run;
      if (run >= 3) {
        if (run > 5) return fail("too many quotes at the end of a multi-line string");
        out.append(run - 3, '\'');
        pos_ += run;
        return true;
      }
      out.append(run, '\'');
      pos_ += run;
    } else if (std::size_t n = newline_length()) {
      if (!multiline) return fail("line break in a single-line string");
      out += '\n';
      pos_ += n;
    } else if (is_forbidden_control(c)) {
      return fail(c == '\r' ? "carriage return not followed by a line feed" : "control character in a string");
    } else {
      out += c;
      ++pos_;
    }
  }
}

bool Parser::parse_bool(Value& out) {
  // Only the prefix is matched here; check_value_end refuses text such as "truex".
  if (looking_at("true")) {
    out.data_ = true;
    pos_ += 4;
  } else if (looking_at("false")) {
    out.data_ = false;
    pos_ += 5;
  } else {
    return fail("expected a value");
  }
  out.spelling_ = Spelling::Normal;
  return check_value_end();
}

bool Parser::parse_number(Value& out) {
  std::size_t start = pos_;
  // The token takes letters, signs and dots as well as digits, so inf, nan, base prefixes,
  // exponents and malformed text are each read in one piece and judged whole.
  auto number_char = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' || c == '-' ||
           c == '.';
  };
  while (!at_end() && number_char(peek())) ++pos_;
  std::string_view token = src_.substr(start, pos_ - start);
  auto bad = [&](std::string message) { return fail_at(start, std::move(message)); };
  if (token.empty()) return bad("expected a value");

  std::string_view body = token;
  bool has_underscores = token.find('_') != std::string_view::npos;
  bool has_sign = body.front() == '+' || body.front() == '-';
  bool negative = body.front() == '-';
  if (has_sign) body.remove_prefix(1);

  if (body == "inf" || body == "nan") {
    double x = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    // A sign applies to inf and nan too, giving e.g. negative infinity for "-inf".
    out.data_ = negative ? -x : x;
  } else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    // The prefixes are lowercase only, and a sign before them is refused.
    if (has_sign) return bad("hexadecimal, octal and binary integers take no sign");
    int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    std::string_view digits = body.substr(2);
    if (!valid_digit_groups(digits, base)) return bad("invalid integer '" + std::string(token) + "'");
    std::string plain = has_underscores ? without_underscores(digits) : std::string(digits);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), n, base);
    // Reading as unsigned first lets a value such as 0xFFFFFFFFFFFFFFFF be refused as out of range
    // rather than wrapping to a negative.
    if (ec != std::errc() || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return bad("integer out of range");
    (void)end;
    out.data_ = static_cast<std::int64_t>(n);
  } else if (body.find_first_of(".eE") == std::string_view::npos) {
    if (!valid_digit_groups(body, 10)) return bad("invalid value '" + std::string(token) + "'");
    // A lone "0" (also "-0") passes, while "01" is refused.
    if (body.size() > 1 && body[0] == '0') return bad("leading zeros are not allowed");
    std::int64_t n = 0;
    std::errc ec{};
    // std::from_chars accepts a leading '-' but not '+', so the token is used as it is only
    // without '+' and underscores; the sign stays attached, so -9223372036854775808 fits in int64.
    if (!has_underscores && token.front() != '+') {
      ec = std::from_chars(token.data(), token.data() + token.size(), n).ec;
    } else {
      std::string plain = (negative ? "-" : "") + without_underscores(body);
      ec = std::from_chars(plain.data(), plain.data() + plain.size(), n).ec;
    }
    if (ec != std::errc()) return bad("integer out of range");
    out.data_ = n;
  } else {
    std::size_t e = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e);
    std::string_view exponent = e == std::string_view::npos ? std::string_view() : body.substr(e + 1);
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    // The whole part follows the integer rules, a fraction after a dot must have digits, and the
    // exponent may have one sign; "1.", ".5" and "1e" are all refused.
    bool ok = valid_digit_groups(whole, 10) && !(whole.size() > 1 && whole[0] == '0');
    if (dot != std::string_view::npos) ok = ok && valid_digit_groups(mantissa.substr(dot + 1), 10);
    if (e != std::string_view::npos) {
      std::string_view digits = exponent;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
      ok = ok && valid_digit_groups(digits, 10);
    }
    if (!ok) return bad("invalid float '" + std::string(token) + "'");
    std::string plain = (negative ? "-" : "") + without_underscores(body);
    double x = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), x);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is refused.
      bool tiny = exponent.starts_with('-') || without_underscores(whole).find_first_not_of('0') == std::string::npos;
      if (!tiny) return bad("float out of range");
      x = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return bad("invalid float '" + std::string(token) + "'");
    }
    out.data_ = x;
  }
  keep_spelling(out, token);
  return check_value_end();
}

bool Parser::read_digits(int count, int& value, std::string_view what) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    // Exactly count digits are required, so "2024-1-05" fails at the month.
    if (!is_digit(peek())) return fail("expected " + std::to_string(count) + " digits for the " + std::string(what));
    value = value * 10 + (peek() - '0');
    ++pos_;
  }
  return true;
}

bool Parser::parse_date(Date& date) {
  std::size_t start = pos_;
  if (!read_digits(4, date.year, "year")) return false;
  if (peek() != '-') return fail("expected '-' in the date");
  ++pos_;
  if (!read_digits(2, date.month, "month")) return false;
  if (peek() != '-') return fail("expected '-' in the date");
  ++pos_;
  if (!read_digits(2, date.day, "day")) return false;
  // Ranges are checked only after all three fields are read, and their errors point at the start
  // of the date.
  if (date.month < 1 || date.month > 12) return fail_at(start, "month out of range");
  // 2023-02-29 and 1900-02-29 are refused, while 2024-02-29 passes.
  if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return fail_at(start, "day out of range");
  return true;
}

bool Parser::parse_time(Time& time) {
  std::size_t start = pos_;
  if (!read_digits(2, time.hour, "hour")) return false;
  if (peek() != ':') return fail("expected ':' in the time");
  ++pos_;
  if (!read_digits(2, time.minute, "minute")) return false;
  if (peek() != ':') return fail("expected ':' and seconds in the time");
  ++pos_;
  if (!read_digits(2, time.second, "second")) return false;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return fail("expected digits after the decimal point");
    // The first fractional digit is worth 10^8 ns, so ".5" gives 500000000 and ".123" gives
    // 123000000; after nine digits scale reaches 0.
    std::uint32_t scale = 100'000'000;
    for (; is_digit(peek()); ++pos_) {
      time.nanosecond += static_cast<std::uint32_t>(peek() - '0') * scale;
      scale /= 10;  // digits past nanoseconds add nothing
    }
  }
  // A second of 60 is allowed, which leaves room for a leap second.
  if (time.hour > 23 || time.minute > 59 || time.second > 60) return fail_at(start, "time out of range");
  return true;
}

bool Parser::parse_offset(int& minutes) {
  // The caller enters only at Z, z, '+' or '-', so any sign other than '-' is read as plus.
  if (peek() == 'Z' || peek() == 'z') {
    ++pos_;
    minutes = 0;
    return true;
  }
  std::size_t start = pos_;
  int sign = peek() == '-' ? -1 : 1;
  ++pos_;
  int hours = 0;
  int mins = 0;
  if (!read_digits(2, hours, "offset hours")) return false;
  if (peek() != ':') return fail("expected ':' in the offset");
  ++pos_;
  if (!read_digits(2, mins, "offset minutes")) return false;
  if (hours > 23 || mins > 59) return fail_at(start, "offset out of range");
  // "-05:30" gives -330 and "+01:00" gives 60.
  minutes = sign * (hours * 60 + mins);
  return true;
}

bool Parser::parse_datetime(Value& out) {
  std::size_t start = pos_;
  Datetime dt;
  // A time such as "07:32:00" has ':' at index 2, where a date has its third year digit.
  if (peek(2) == ':') {
    Time t;
    if (!parse_time(t)) return false;
    dt.time = t;
  } else {
    Date d;
    if (!parse_date(d)) return false;
    dt.date = d;
    char c = peek();
    // A space counts as the separator only before "dd:", so a date followed by a space and a
    // comment stays a plain date.
    bool time_follows = c == 'T' || c == 't' || (c == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
    if (time_follows) {
      ++pos_;
      Time t;
      if (!parse_time(t)) return false;
      dt.time = t;
      // An offset is read only after a date and a time; after a time alone, check_value_end
      // refuses a trailing Z.
      if (peek() == 'Z' || peek() == 'z' || peek() == '+' || peek() == '-') {
        int minutes = 0;
        if (!parse_offset(minutes)) return false;
        dt.offset_minutes = minutes;
      }
    }
  }
  out.data_ = Box<Datetime>(dt);
  keep_spelling(out, src_.substr(start, pos_ - start));
  return check_value_end();
}

bool Parser::check_value_end() {
  // The accepted followers are what may legally come after a value: whitespace, a line end, a
  // comma, a closing bracket or brace, or a comment.
  if (at_end()) return true;
  switch (peek()) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ']':
    case '}':
    case '#': return true;
    default: return fail(std::string("unexpected character '") + peek() + "' after a value");
  }
}

}  // namespace quillfen::toml::detail
