/*
 * Cleans text for use in a file name and tells blank text from the rest, decoding UTF-8 one step
 * at a time. Cleaning replaces characters while decoding, trims by moving two indexes, and encodes
 * only what lies between them. The blank test stores nothing and stops at the first character that
 * is not white space.
 */
#include "installer/file_name_part.h"

#include <vector>

#include "text/path_text.h"

namespace installer {

namespace {

// The Unicode White_Space property (PropList.txt), which the trim step uses.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_replaced(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// The code point's range picks the length, and each trailing byte carries six bits: U+00E9 gives
// C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string sanitize_file_name_part(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  while (!text.empty()) {
    const auto step = text::decode_utf8_step(text);
    const char32_t c = step.valid ? step.code : U'\uFFFD';
    chars.push_back(is_replaced(c) ? U'_' : c);
    // Each step must take at least one byte, or the loop would not end.
    text.remove_prefix(step.length);
  }
  // "1.0. " loses its space, then its last full stop, and leaves "1.0".
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  while (begin < end && chars[begin] == U'.') ++begin;
  while (end > begin && chars[end - 1] == U'.') --end;
  if (begin == end) return "app";
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

bool is_blank_text(std::string_view text) {
  while (!text.empty()) {
    const auto step = text::decode_utf8_step(text);
    // Bytes that do not decode count as content, so such text is not blank.
    if (!step.valid || !is_white_space(step.code)) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

}  // namespace installer
