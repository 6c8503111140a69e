// URL Standard §3 hosts: the host parser and its IPv4, IPv6 and opaque-host
// parsers, and the host serializer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/url/url.h"

namespace quillfen::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// §3.5 host parser. input is the raw (valid UTF-8) host text from the URL.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// §3.5 "ends in a number" checker.
bool ends_in_number(std::string_view input);
// §3.5 IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// §3.5 IPv6 parser (input without the brackets).
std::optional<Ipv6Address> parse_ipv6(std::string_view input);

// §3.6 host serializer parts.
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace quillfen::url::detail
