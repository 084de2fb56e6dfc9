/*
 * Turns parsed nodes into plain C++ values and words the failures. The leaf readers check a node's
 * kind, then its range, and build errors through invalid_type or invalid_value, which take the
 * position from the node's last byte. bind_erased walks an object or array against a field table
 * and hands each matched value to the `store` callback, so this one body serves records of
 * differing types. Errors travel up unchanged as a message plus a position; to_text joins the two
 * at the end, so calling it earlier would put the position into the message twice.
 */
#include "json/binder.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace json {
namespace {

// Quoted the way a debug printer shows a text: quotation mark, backslash and control characters
// escaped, everything else as it is.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

// A float as the shortest text that reads back the same, with ".0" where that text would look
// like an integer.
std::string float_text(double value) {
  // NaN and infinities must leave before the ".0" test: "inf" holds neither "." nor "e" and would
  // become "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // 3.0 formats as "3" and becomes "3.0"; 1.5 and 1e+20 already show that they are floats and stay
  // as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// For Kind::Negative and Kind::Unsigned only: any other kind would print the unused
// unsigned_value.
std::string integer_text(const Node& node) {
  return node.kind == Kind::Negative ? fmt::format("{}", node.negative) : fmt::format("{}", node.unsigned_value);
}

bool positioned(const Node& node) { return node.end.line != 0; }

}  // namespace

std::string to_text(const BindError& error) {
  if (error.at.line == 0) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.at.line, error.at.column);
}

std::string describe_unexpected(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Negative:
    case Kind::Unsigned: return fmt::format("integer `{}`", integer_text(node));
    case Kind::Float: return fmt::format("floating point `{}`", float_text(node.floating));
    case Kind::String: return "string " + quote(node.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only if `kind` holds none of the enumerators, since each case above returns.
  return "value";
}

BindError invalid_type(const Node& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected), node.end};
}

BindError invalid_value(const Node& node, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", describe_unexpected(node), expected), node.end};
}

std::expected<bool, BindError> read_bool(const Node& node) {
  if (node.kind != Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

std::expected<std::string, BindError> read_string(const Node& node) {
  if (node.kind != Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

std::expected<std::uint64_t, BindError> read_u64(const Node& node) {
  if (node.kind == Kind::Unsigned) return node.unsigned_value;
  // A negative integer is the right kind but out of range, hence invalid_value; a float such as
  // 1.0 is refused as a wrong type, even though it is whole.
  if (node.kind == Kind::Negative) return std::unexpected(invalid_value(node, "u64"));
  return std::unexpected(invalid_type(node, "u64"));
}

std::expected<std::int64_t, BindError> read_i64(const Node& node) {
  if (node.kind == Kind::Negative) return node.negative;
  if (node.kind == Kind::Unsigned) {
    // The limit is compared as unsigned, before the cast: 9223372036854775807 passes and
    // 9223372036854775808 fails instead of turning negative.
    if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(node, "i64"));
    return static_cast<std::int64_t>(node.unsigned_value);
  }
  return std::unexpected(invalid_type(node, "i64"));
}

std::expected<std::uint32_t, BindError> read_u32(const Node& node) {
  if (node.kind == Kind::Unsigned) {
    if (node.unsigned_value > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(invalid_value(node, "u32"));
    return static_cast<std::uint32_t>(node.unsigned_value);
  }
  if (node.kind == Kind::Negative) return std::unexpected(invalid_value(node, "u32"));
  return std::unexpected(invalid_type(node, "u32"));
}

std::expected<std::vector<std::string>, BindError> read_string_list(const Node& node) {
  return read_list<std::string>(node, read_string);
}

std::expected<std::optional<std::string>, BindError> read_optional_string(const Node& node) {
  // An engaged result holding nullopt, so the caller sees success with no text rather than an
  // error.
  if (node.kind == Kind::Null) return std::optional<std::string>{};
  auto text = read_string(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>{std::move(*text)};
}

namespace detail {

// Fields are matched by their index in `fields`, the same index `store` receives, so the caller's
// table must have the same order. Binding stops at the first failure, and values stored before it
// stay in the record.
std::expected<void, BindError> bind_erased(
    const Node& node, std::string_view name, std::span<const ErasedField> fields, bool check_duplicates,
    const void* context, std::expected<void, BindError> (*store)(const void* context, std::size_t index, const Node& value)) {
  // A node with a position is bound strictly even when the caller did not ask for it.
  const bool strict = check_duplicates || positioned(node);
  // Reads one present value; null leaves an Optional field absent.
  auto take = [&](std::size_t index, const Node& value) -> std::expected<void, BindError> {
    if (fields[index].presence == Presence::Optional && value.kind == Kind::Null) return {};
    return store(context, index, value);
  };

  if (node.kind == Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : node.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].key != member.key) ++index;
      if (index == fields.size()) continue;  // unknown keys are skipped with their values
      // Tested before the value is read, so a repeated key is reported as such even if its second
      // value is also of the wrong type.
      if (seen[index] && strict)
        return std::unexpected(BindError{fmt::format("duplicate field `{}`", member.key), member.key_end});
      // Marked before `take`, so a null counts as an occurrence: in strict mode an Optional key
      // given as null and then as 1 is a duplicate.
      seen[index] = true;
      if (auto r = take(index, member.value); !r) return r;
    }
    // Runs after the members are read, so a bad value is reported ahead of a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required)
        return std::unexpected(BindError{fmt::format("missing field `{}`", fields[i].key), node.end});
    }
    return {};
  }

  if (node.kind == Kind::Array) {
    const std::size_t given = node.items.size();
    // With 2 items for 3 fields, items 0 and 1 are read and the next loop judges field 2; with 4
    // items, 3 are read and the fourth is handled as extra.
    const std::size_t used = given < fields.size() ? given : fields.size();
    for (std::size_t i = 0; i < used; ++i) {
      if (auto r = take(i, node.items[i]); !r) return r;
    }
    for (std::size_t i = used; i < fields.size(); ++i) {
      const bool needed = strict ? fields[i].presence != Presence::Defaulted : fields[i].presence == Presence::Required;
      if (needed) {
        return std::unexpected(BindError{
            fmt::format("invalid length {}, expected {} with {} element{}", given, name, fields.size(),
                        fields.size() == 1 ? "" : "s"),
            node.end});
      }
    }
    if (given > fields.size()) {
      // Items count from 0, so the item at index fields.size() is the first one no field takes.
      if (strict) return std::unexpected(BindError{"trailing characters", node.items[fields.size()].start});
      return std::unexpected(
          BindError{fmt::format("invalid length {}, expected fewer elements in array", given), node.end});
    }
    return {};
  }

  return std::unexpected(invalid_type(node, name));
}

}  // namespace detail
}  // namespace json
