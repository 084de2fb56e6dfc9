#include "shell/commands/page_message.h"

#include <fmt/format.h>

#include "json/reader.h"

namespace shell {

namespace {

constexpr std::string_view kLoneSurrogate = "the text holds a lone surrogate, which has no UTF-8 form";
constexpr std::string_view kNotJson = "the value is not valid JSON";

// Thrown from the parser's callback at the first array or object nested deeper than the
// project's own JSON reader goes (json::kMaxDepth): nlohmann's parser has no limit of its own and
// keeps a stack entry per open level, so 32 Mi "[" would hold gigabytes.
struct TooDeep {};

}  // namespace

std::string oversized_message(std::string_view command, std::size_t size, MessageUnit unit) {
  return fmt::format("invalid args for command `{}`: the message is {} {}, more than the limit of {} MiB", command,
                     size, unit == MessageUnit::bytes ? "bytes" : "characters", kPageMessageLimit >> 20);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::expected<nlohmann::json, std::string> read_page_arguments(std::string_view command, std::string_view text,
                                                               std::size_t units) {
  if (utf16_length(text) != units) {
    return std::unexpected(fmt::format("invalid args for command `{}`: {}", command, kLoneSurrogate));
  }
  if (text.size() > kPageMessageLimit) return std::unexpected(oversized_message(command, text.size()));
  return parse_page_arguments(command, text);
}

std::expected<nlohmann::json, std::string> parse_page_arguments(std::string_view command, std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  // The member of the top-level object being read, while its value is being read.
  std::string member;
  bool in_member = false;
  auto track = [&](int depth, Event event, nlohmann::json& parsed) {
    // `depth` is the number of levels open around the one that starts.
    if ((event == Event::array_start || event == Event::object_start) && depth >= json::kMaxDepth) throw TooDeep{};
    if (depth != 1) return true;
    if (event == Event::key) {
      member = parsed.get<std::string>();
      in_member = true;
    } else if (event == Event::value || event == Event::object_end || event == Event::array_end) {
      in_member = false;
    }
    return true;
  };
  auto refuse = [&](std::string_view detail) {
    if (in_member) return fmt::format("invalid args `{}` for command `{}`: {}", member, command, detail);
    return fmt::format("invalid args for command `{}`: {}", command, detail);
  };
  try {
    auto parsed = nlohmann::json::parse(text, track);
    // nlohmann's reader takes a NUL byte for the end of its input, so '{"theme":"dark"}\0junk'
    // would read as the object alone. JSON escapes a NUL in a string, so a raw one in the text
    // is always outside any value: the text is no JSON.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(refuse(kNotJson));
    return parsed;
  } catch (const nlohmann::json::parse_error& error) {
    const std::string_view what = error.what();
    return std::unexpected(refuse(what.find("surrogate") != std::string_view::npos ? kLoneSurrogate : kNotJson));
  } catch (const nlohmann::json::exception&) {
    // A number beyond a double's range ("1e999999") is out_of_range, not a parse_error.
    return std::unexpected(refuse(kNotJson));
  } catch (const TooDeep&) {
    return std::unexpected(refuse(kNotJson));
  }
}

}  // namespace shell
