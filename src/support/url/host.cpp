#include "support/url/host.h"

#include <algorithm>
#include <vector>

#include "support/url/encoding.h"
#include "support/url/idna.h"

namespace quillfen::url::detail {
namespace {

// Forbidden host code point.
constexpr bool is_forbidden_host(unsigned char c) {
  constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Forbidden domain code point.
constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Values past 2^32 all fail the IPv4 range checks, so they saturate here.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 33;

struct Ipv4Number {
  std::uint64_t value;
  bool validation_error;
};

// §3.5 IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2-5. Pick the radix from the prefix.
  bool validation_error = false;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7-8. Every code point must be a radix-R digit.
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), kIpv4Saturated);
  }
  // 9. Return (output, validationError).
  return Ipv4Number{value, validation_error};
}

// §3.5 opaque-host parser (validation errors are not reported).
std::optional<Host> parse_opaque_host(std::string_view input) {
  // 1. If input contains a forbidden host code point, return failure.
  if (std::any_of(input.begin(), input.end(),
                  [](char c) { return is_forbidden_host(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  // 4. UTF-8 percent-encode input using the C0 control percent-encode set.
  std::string text = percent_encode(input, EncodeSet::c0_control);
  const HostKind kind = text.empty() ? HostKind::empty : HostKind::opaque;
  return Host{kind, std::move(text)};
}

}  // namespace

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  // 1. Bracketed input is an IPv6 address.
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  // 2. If isOpaque is true, return the result of opaque-host parsing input.
  if (is_opaque) return parse_opaque_host(input);
  // 4. Let domain be the UTF-8 decode without BOM of the percent-decoding of input.
  const std::u32string domain = utf8_decode(percent_decode(input));
  // 5-6. Let asciiDomain be the result of domain to ASCII.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // 7. A forbidden domain code point fails the host.
  if (std::any_of(ascii_domain->begin(), ascii_domain->end(),
                  [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  // 8. If asciiDomain ends in a number, return the result of IPv4 parsing it.
  if (ends_in_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  // 9. Return asciiDomain.
  return Host{HostKind::domain, std::move(*ascii_domain)};
}

bool ends_in_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  auto parts = split_on_dots(input);
  // 2. Ignore one trailing empty part, unless it is the only one.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // 3-4. Let last be the last item; all ASCII digits means a number.
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  // 5. So does any other IPv4 number ("0x" followed by hex digits).
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  auto parts = split_on_dots(input);
  // 2. A trailing empty part is dropped.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3. If parts's size is greater than 4, return failure.
  if (parts.size() > 4) return std::nullopt;
  // 4-5. Parse each part as an IPv4 number.
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto result = parse_ipv4_number(part);
    if (!result) return std::nullopt;
    numbers.push_back(result->value);
  }
  // 7. If any but the last item in numbers is greater than 255, return failure.
  if (std::any_of(numbers.begin(), numbers.end() - 1, [](std::uint64_t n) { return n > 255; })) {
    return std::nullopt;
  }
  // 8. The last item must be less than 256^(5 - numbers's size).
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  // 9-12. Combine: the last number fills the remaining low bytes.
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // 1-4. address is eight zero 16-bit groups; no compress; pointer at the start.
  Ipv6Address address{};
  std::size_t group_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c_at = [&](std::size_t p) { return p < input.size() ? input[p] : '\0'; };
  const auto at_eof = [&] { return pointer >= input.size(); };

  // 5. A leading "::" starts the compressed run.
  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++group_index;
    compress = group_index;
  }
  // 6. While c is not the EOF code point:
  while (!at_eof()) {
    if (group_index == 8) return std::nullopt;
    if (c_at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++group_index;
      compress = group_index;
      continue;
    }
    // 6.3-6.4. Up to four hex digits make a group.
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_eof() && is_ascii_hex_digit(c_at(pointer))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(c_at(pointer)));
      ++pointer;
      ++length;
    }
    // 6.5. A "." means the rest is an embedded IPv4 address.
    if (c_at(pointer) == '.' && !at_eof()) {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (group_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_eof()) {
        std::optional<std::uint32_t> octet;
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_eof() || !is_ascii_digit(c_at(pointer))) return std::nullopt;
        while (!at_eof() && is_ascii_digit(c_at(pointer))) {
          const auto number = static_cast<std::uint32_t>(c_at(pointer) - '0');
          if (!octet) {
            octet = number;
          } else if (*octet == 0) {
            return std::nullopt;  // No leading zeros.
          } else {
            *octet = *octet * 10 + number;
          }
          if (*octet > 255) return std::nullopt;
          ++pointer;
        }
        address[group_index] = static_cast<std::uint16_t>(address[group_index] * 0x100 + *octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // 6.6-6.7. A ":" must be followed by more; anything else is invalid.
    if (!at_eof() && c_at(pointer) == ':') {
      ++pointer;
      if (at_eof()) return std::nullopt;
    } else if (!at_eof()) {
      return std::nullopt;
    }
    address[group_index] = static_cast<std::uint16_t>(value);
    ++group_index;
  }
  // 7. Move the groups after the compressed run to the end.
  if (compress) {
    std::size_t swaps = group_index - *compress;
    group_index = 7;
    while (group_index != 0 && swaps > 0) {
      std::swap(address[group_index], address[*compress + swaps - 1]);
      --group_index;
      --swaps;
    }
  } else if (group_index != 8) {
    // 8. Without compression all eight groups must be given.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) output.push_back('.');
  }
  return output;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // 2. compress is the first longest run of two or more zero groups.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string output;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      output += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // Lowercase hex without leading zeros.
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xFu;
      if (digit != 0 || started || shift == 0) {
        output.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) output.push_back(':');
  }
  return output;
}

}  // namespace quillfen::url::detail
