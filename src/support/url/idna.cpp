// Domain to ASCII. libidn2 supplies the UTS #46 mapping table, the status
// values and NFC; it cannot be told CheckHyphens=false or
// VerifyDnsLength=false, and in non-transitional mode it also applies the
// stricter IDNA2008 rules (which reject symbols UTS #46 allows, such as
// U+2615). So it is run in transitional mode, which skips the IDNA2008 rules,
// on text that holds no code point that mode or its hyphen checks treat
// differently; those code points, the Punycode steps, CheckJoiners and
// CheckBidi are done here.
#include "support/url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/url/encoding.h"
#include "support/url/punycode.h"
#include "support/url/unicode_tables.h"

namespace quillfen::url::detail {
namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

// UTS #46 §4 step 3: these four map to U+002E, so they end a label whatever
// surrounds them (no other code point maps to one in libidn2's table).
constexpr bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// Code points mapped here rather than by libidn2: ASCII, the deviations
// (transitional mode would map them) and the two that map to U+002D (so
// libidn2's hyphen position checks never fire). None of them is the second
// code point of a canonical composition, so NFC never joins text across them.
constexpr bool mapped_here(char32_t c) {
  return c < 0x80 || c == 0x00DF || c == 0x03C2 || c == kZwnj || c == kZwj || c == 0xFE63 || c == 0xFF0D;
}

constexpr char32_t map_here(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c == 0xFE63 || c == 0xFF0D) return U'-';
  return c;  // The other ASCII code points are valid (UseSTD3ASCIIRules=false).
}

// The ASCII code points that start a canonical composition (with U+0338 or a
// combining mark); they must reach NFC together with the marks after them.
constexpr bool starts_composition(char32_t c) {
  return is_ascii_alpha(static_cast<int>(c)) || c == '<' || c == '=' || c == '>';
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

struct Idn2Free {
  void operator()(std::uint8_t* p) const { idn2_free(p); }
};

// UTS #46 §4 steps 1-2 (map, normalize) by libidn2 for text holding no code
// point mapped_here() except a leading ASCII one. libidn2 answers in ACE form,
// which is decoded back. Fails on a disallowed code point, or when the text
// starts a label and begins with a combining mark after mapping.
std::optional<std::u32string> idn2_map_once(std::u32string_view text, int& rc) {
  const std::string utf8 = utf8_encode(text);
  std::uint8_t* raw = nullptr;
  rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()), &raw,
                      IDN2_TRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP);
  const std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
  if (rc != IDN2_OK || raw == nullptr) return std::nullopt;
  const std::string_view ace(reinterpret_cast<const char*>(raw));

  std::u32string mapped;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = ace.find('.', start);
    const std::string_view label = ace.substr(start, dot - start);
    if (label.starts_with("xn--")) {
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded) return std::nullopt;
      mapped += *decoded;
    } else {
      mapped.append(label.begin(), label.end());
    }
    if (dot == std::string_view::npos) break;
    mapped.push_back(U'.');
    start = dot + 1;
  }
  return mapped;
}

// Whether mapping and NFC start afresh at c: c maps to itself, is no
// combining mark (libidn2 accepts it as a label's first code point) and is
// not a Hangul vowel or trailing jamo (which compose with what precedes them).
bool starts_afresh(char32_t c) {
  if ((c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2)) return false;
  int rc = 0;
  const auto mapped = idn2_map_once(std::u32string_view(&c, 1), rc);
  return mapped && mapped->size() == 1 && mapped->front() == c;
}

std::optional<std::u32string> idn2_map(std::u32string_view text) {
  int rc = 0;
  auto mapped = idn2_map_once(text, rc);
  if (mapped || (rc != IDN2_TOO_BIG_LABEL && rc != IDN2_TOO_BIG_DOMAIN && rc != IDN2_PUNYCODE_BIG_OUTPUT)) {
    return mapped;
  }
  // libidn2 limits labels to DNS lengths; with VerifyDnsLength=false, long
  // text is mapped in two parts, split where mapping starts afresh.
  const std::size_t middle = text.size() / 2;
  for (std::size_t d = 0; d < middle; ++d) {
    for (const std::size_t k : {middle - d, middle + d + 1}) {
      if (k == 0 || k >= text.size() || !starts_afresh(text[k])) continue;
      auto head = idn2_map(text.substr(0, k));
      auto tail = head ? idn2_map(text.substr(k)) : std::nullopt;
      if (!tail) return std::nullopt;
      return *head + *tail;
    }
  }
  return std::nullopt;
}

std::size_t run_end(std::u32string_view s, std::size_t from) {
  while (from < s.size() && !mapped_here(s[from])) ++from;
  return from;
}

// UTS #46 §4 steps 1-2 for one label, split into runs that libidn2 maps. A
// run after a code point mapped here goes to libidn2 with that code point
// when NFC may combine them, and otherwise behind a "0" (which combines with
// nothing) so that libidn2 does not take the run for the start of a label.
std::optional<std::u32string> map_label(std::u32string_view label) {
  std::u32string out;
  std::size_t i = 0;
  while (i < label.size()) {
    if (!mapped_here(label[i])) {
      // Only at the start of the label: libidn2 checks its first code point.
      const std::size_t end = run_end(label, i);
      auto mapped = idn2_map(label.substr(i, end - i));
      if (!mapped) return std::nullopt;
      out += *mapped;
      i = end;
      continue;
    }
    const char32_t lead = label[i];
    const std::size_t end = run_end(label, i + 1);
    if (end == i + 1) {
      out.push_back(map_here(lead));
    } else if (starts_composition(lead)) {
      auto mapped = idn2_map(label.substr(i, end - i));
      if (!mapped) return std::nullopt;
      out += *mapped;
    } else {
      out.push_back(map_here(lead));
      std::u32string probe = U"0";
      probe += label.substr(i + 1, end - i - 1);
      auto mapped = idn2_map(probe);
      if (!mapped || mapped->empty()) return std::nullopt;
      out.append(mapped->begin() + 1, mapped->end());
    }
    i = end;
  }
  return out;
}

// UTS #46 §4.1 validity criteria for a label decoded from Punycode. Criteria
// 1 (NFC), 6 (no leading mark) and 7 (status valid or deviation) hold exactly
// when mapping leaves the label unchanged.
bool valid_decoded_label(std::u32string_view label) {
  if (label.starts_with(U"xn--")) return false;                     // 4: CheckHyphens=false
  if (label.find(U'.') != std::u32string_view::npos) return false;  // 5
  const auto mapped = map_label(label);
  return mapped && *mapped == label;
}

// UTS #46 §4.1 criterion 8: RFC 5892 Appendix A.1 and A.2 (ContextJ).
bool check_joiners(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != kZwnj && c != kZwj) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (c == kZwj) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

bool is_rtl_class(BidiClass b) { return b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN; }

// RFC 5893 §1.4: a Bidi domain name has a label with an R, AL or AN code point.
bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  return std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
    return std::any_of(label.begin(), label.end(), [](char32_t c) { return is_rtl_class(bidi_class(c)); });
  });
}

// UTS #46 §4.1 criterion 9: the six conditions of RFC 5893 §2.
bool check_bidi(std::u32string_view label) {
  using B = BidiClass;
  const B first = bidi_class(label.front());
  if (first != B::L && first != B::R && first != B::AL) return false;  // 1
  const bool rtl = first != B::L;
  bool has_en = false;
  bool has_an = false;
  B last = first;
  for (char32_t c : label) {
    const B b = bidi_class(c);
    const bool allowed = rtl ? (b == B::R || b == B::AL || b == B::AN || b == B::EN || b == B::ES || b == B::CS ||
                                b == B::ET || b == B::ON || b == B::BN || b == B::NSM)  // 2
                             : (b == B::L || b == B::EN || b == B::ES || b == B::CS || b == B::ET || b == B::ON ||
                                b == B::BN || b == B::NSM);  // 5
    if (!allowed) return false;
    has_en = has_en || b == B::EN;
    has_an = has_an || b == B::AN;
    if (b != B::NSM) last = b;
  }
  if (rtl) {
    if (has_en && has_an) return false;                                      // 4
    return last == B::R || last == B::AL || last == B::EN || last == B::AN;  // 3
  }
  return last == B::L || last == B::EN;  // 6
}

// URL Standard §3.3 step 1 note: for ASCII input with no label starting with
// "xn--", ToASCII is ASCII lowercasing.
std::optional<std::string> ascii_fast_path(std::u32string_view domain) {
  if (!is_ascii(domain)) return std::nullopt;
  std::string out;
  out.reserve(domain.size());
  for (char32_t c : domain) out.push_back(ascii_lower(static_cast<char>(c)));
  for (std::size_t start = 0; start <= out.size();) {
    std::size_t dot = out.find('.', start);
    if (dot == std::string::npos) dot = out.size();
    if (std::string_view(out).substr(start, dot - start).starts_with("xn--")) return std::nullopt;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  std::string result;
  if (auto fast = ascii_fast_path(domain)) {
    result = std::move(*fast);
  } else {
    // UTS #46 §4 Processing steps 1-3: map, normalize, break into labels.
    std::vector<std::u32string> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
      if (i < domain.size() && !is_label_separator(domain[i])) continue;
      auto mapped = map_label(domain.substr(start, i - start));
      if (!mapped) return std::nullopt;
      labels.push_back(std::move(*mapped));
      start = i + 1;
    }
    // Step 4: convert and validate each label.
    for (auto& label : labels) {
      if (label.starts_with(U"xn--")) {
        if (!is_ascii(label)) return std::nullopt;
        const std::string ascii(label.begin() + 4, label.end());
        auto decoded = punycode_decode(ascii);
        if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
        if (!valid_decoded_label(*decoded)) return std::nullopt;
        label = std::move(*decoded);
      }
      if (!check_joiners(label)) return std::nullopt;
    }
    if (is_bidi_domain(labels)) {
      for (const auto& label : labels) {
        if (!label.empty() && !check_bidi(label)) return std::nullopt;
      }
    }
    // ToASCII step 2: Punycode-encode the labels that are not ASCII.
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) result.push_back('.');
      if (is_ascii(labels[i])) {
        result.append(labels[i].begin(), labels[i].end());
        continue;
      }
      auto encoded = punycode_encode(labels[i]);
      if (!encoded) return std::nullopt;
      result += "xn--";
      result += *encoded;
    }
  }
  // URL Standard §3.3 domain to ASCII step 3.
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace quillfen::url::detail
