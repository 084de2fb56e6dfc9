/*
 * Re-encodes UTF-8 as UTF-16LE: each decoded step yields one 16-bit unit, or a surrogate pair
 * above U+FFFF, written low byte first.
 */
#include "text/utf16.h"

#include "text/path_text.h"

namespace text {

namespace {

void put_unit(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

}  // namespace

std::string utf16le_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text);
    text.remove_prefix(step.length);
    const char32_t code = step.valid ? step.code : U'\uFFFD';
    if (code < 0x10000) {
      put_unit(out, code);
    } else {
      // U+1F600 leaves 0xF600, which gives the units D83D and DE00, bytes 3D D8 00 DE.
      const char32_t rest = code - 0x10000;
      put_unit(out, 0xD800 + (rest >> 10));
      put_unit(out, 0xDC00 + (rest & 0x3FF));
    }
  }
  return out;
}

}  // namespace text
