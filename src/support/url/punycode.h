// RFC 3492 Punycode, as UTS #46 uses it for labels beginning with "xn--".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::url::detail {

// Encodes a label (without the "xn--" prefix); nullopt on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
// Decodes ASCII text (without the "xn--" prefix); nullopt when it is not
// valid Punycode or decodes to something that is not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace quillfen::url::detail
