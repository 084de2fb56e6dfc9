/*
 * Decodes UTF-8 one sequence at a time and builds the display forms of paths on that.
 * decode_utf8_step judges the front of the bytes; the loops act on its verdict and then drop
 * step.length bytes. That length is at least 1 even for invalid input, so each loop moves forward
 * and ends.
 */
#include "text/path_text.h"

#include <fmt/format.h>

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  // Allowed range of the first continuation byte; the rest are always 80..BF. These ranges keep
  // out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 80..C1 and F5..FF cannot start a sequence; C0 and C1 would only begin overlong forms.
    return {0, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // Here i counts the bytes accepted so far: E2 82 at the end of the input is one invalid part
    // of length 2.
    if (i >= bytes.size()) return {0, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    // The offending byte is left out of the length and decoded afresh: E2 41 gives one invalid
    // byte, then "A".
    if (b < low || b > high) return {0, i, false};
    // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, i, true};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto step = decode_utf8_step(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // Runs of ASCII are the common case in file names: copy them without decoding.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    out.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    // decode_utf8_step reads bytes[0], so a text that ends in ASCII must stop here.
    if (bytes.empty()) break;
    const auto step = decode_utf8_step(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      out.append(kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string quoted_path(const std::filesystem::path& path) {
  std::string_view bytes = path.native();
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  while (!bytes.empty()) {
    const auto step = decode_utf8_step(bytes);
    if (!step.valid) {
      for (std::size_t i = 0; i < step.length; ++i) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      }
      bytes.remove_prefix(step.length);
      continue;
    }
    const char32_t c = step.code;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(bytes.substr(0, step.length));
        }
    }
    bytes.remove_prefix(step.length);
  }
  out.push_back('"');
  return out;
}

}  // namespace text
