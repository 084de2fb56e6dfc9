#pragma once
// Text forms of byte strings and paths. Linux names are bytes, not text: every place that shows a
// name, builds an archive entry name or sorts by path text goes through the one UTF-8 decoder
// here, so all of them replace the same invalid parts with U+FFFD.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// One step of UTF-8 decoding at the front of `bytes` (which must not be empty).
// A valid sequence gives its code point and length. An invalid one gives `valid == false` and
// the length of its maximal invalid part: a lead byte with the continuation bytes that could
// still have completed it (at least 1), so that each such part becomes exactly one U+FFFD.
struct Utf8Step {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};
Utf8Step decode_utf8_step(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid part replaced by U+FFFD (EF BF BD).
std::string lossy_utf8(std::string_view bytes);

// A path as display text: its bytes through `lossy_utf8`.
std::string path_text(const std::filesystem::path& path);

// The quoted form used where a message must show a path exactly: the path's text between double
// quotation marks, with a backslash before each backslash and quotation mark. Tab, line feed,
// carriage return and NUL become \t \n \r \0; other control characters (C0, DEL, C1) become
// \u{..} with lower-case hex; bytes that are not UTF-8 become \x.. with upper-case hex, so no
// byte of the name is lost from the message.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace text
