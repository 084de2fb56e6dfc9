#pragma once
// UTF-16LE, the text form of files that Windows programs read as Unicode (NSIS's FileReadUTF16LE).

#include <string>
#include <string_view>

namespace text {

// The UTF-16LE bytes of UTF-8 `text`, without a byte-order mark; each invalid part of the UTF-8
// becomes U+FFFD, as `lossy_utf8` would have it.
std::string utf16le_bytes(std::string_view text);

}  // namespace text
