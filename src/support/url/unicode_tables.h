// Unicode character data for the checks in domain to ASCII that libidn2 only
// performs together with its IDNA2008 rules (see idna.cpp).
#pragma once

#include <cstdint>

namespace quillfen::url::detail {

// Bidi_Class values that RFC 5893 distinguishes; every other class is Other.
enum class BidiClass : std::uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON, Other };

// Joining_Type values (U = non-joining) as RFC 5892 Appendix A.1 uses them.
enum class JoiningType : std::uint8_t { U, L, R, D, T, C };

BidiClass bidi_class(char32_t cp);
JoiningType joining_type(char32_t cp);
// Canonical_Combining_Class = Virama (9).
bool is_virama(char32_t cp);

}  // namespace quillfen::url::detail
