#pragma once
// Letter case beyond ASCII, from the C library's Unicode tables.

namespace platform {

// The simple (one character to one character) upper-case mapping of `code` in Unicode, as the C
// library's UTF-8 locale gives it; a character without one, and every character when that locale
// is missing, maps to itself except the ASCII letters.
char32_t simple_upper_case(char32_t code);

}  // namespace platform
