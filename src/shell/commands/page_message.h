#pragma once
// The arguments of one page call, read from the JSON text that the web view makes of them.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The largest argument a page call may carry, as JSON text or as a raw byte body. The page sends
// paths, options and configuration files of at most a few MiB; the limit only keeps a runaway
// call from holding the window and memory.
inline constexpr std::size_t kPageMessageLimit = std::size_t{64} << 20;

// What a message's size counts: its bytes, or, where the page bridge refuses a text before it
// is converted, the UTF-16 code units that the page counted (each is one byte at least).
enum class MessageUnit { bytes, characters };

// The refusal of a call of `command` whose argument is `size` units, over kPageMessageLimit:
// "invalid args for command `{command}`: the message is {size} bytes, more than the limit of 64 MiB"
// ("characters" instead of "bytes" for MessageUnit::characters).
std::string oversized_message(std::string_view command, std::size_t size, MessageUnit unit = MessageUnit::bytes);

// The arguments of a call of `command` from their JSON `text`. The web view writes a lone UTF-16
// surrogate of a string as an escape that no UTF-8 text can hold, so such a text cannot be read;
// the failure names the argument holding it:
// "invalid args `{key}` for command `{command}`: {detail}" for a member of an argument object,
// "invalid args for command `{command}`: {detail}" otherwise (a key itself, or arguments that are
// not an object), the detail "the text holds a lone surrogate, which has no UTF-8 form" or, for
// any other fault of the text, "the value is not valid JSON" (a raw NUL byte anywhere in the
// text, too: the whole text is read, not the part before it).
std::expected<nlohmann::json, std::string> parse_page_arguments(std::string_view command, std::string_view text);

// The length of UTF-8 `text` in UTF-16 code units, as the page's String length counts it.
std::size_t utf16_length(std::string_view text);

// The arguments of a call of `command` from their JSON `text` as the web view converts the page's
// text to UTF-8, and `units`, the page's text's length in UTF-16 code units. The conversion stops
// at a lone surrogate, which no page's JSON writer leaves in its text (it writes an escape), so a
// text that comes out shorter held one. Refused, in this order: such a text ("invalid args for
// command `{command}`: the text holds a lone surrogate, which has no UTF-8 form"); a text over
// kPageMessageLimit bytes (oversized_message); then as parse_page_arguments.
std::expected<nlohmann::json, std::string> read_page_arguments(std::string_view command, std::string_view text,
                                                               std::size_t units);

}  // namespace shell
