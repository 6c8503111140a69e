// Unicode's simple lower-case mapping for code points from U+0080 on (ASCII is handled inline).
#pragma once

namespace quillfen::text::detail {

char32_t simple_lower(char32_t cp);

}  // namespace quillfen::text::detail
