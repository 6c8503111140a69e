// URL Standard §3.3 "domain to ASCII" with beStrict = false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::url::detail {

// UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false; nullopt on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace quillfen::url::detail
