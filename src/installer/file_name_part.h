#pragma once
// The installer's file name is made of the application's name and version; each goes through
// this rule first.

#include <string>
#include <string_view>

namespace installer {

// Walks the text by Unicode character: " * / : < > ? \ | and every control character (below
// U+0020, and U+007F to U+009F) become "_"; then white space (Unicode White_Space) and then full
// stops are trimmed from both ends; nothing left gives "app". Invalid UTF-8 becomes U+FFFD first.
std::string sanitize_file_name_part(std::string_view text);

// Whether `text` is empty or nothing but white space (the trim step's): its part would be "app",
// a name of nothing the user wrote.
bool is_blank_text(std::string_view text);

}  // namespace installer
