#pragma once
// Table-driven record binder: reads a JSON object (by key) or array (by position) into a plain
// struct, following these rules:
// - keys match byte for byte; unknown keys are skipped with their values;
// - the first missing required field in declaration order fails with "missing field `{}`";
// - null is accepted only by an Optional field (it means absent); a Defaulted field refuses it;
// - an array gives the fields in declaration order;
// - any other value fails with "invalid type: {}, expected {name}" (name such as "struct PackOptions").
// Records read from bytes (`check_duplicates`, or a node that carries a position) follow the
// stricter rules of the byte reader:
// - a repeated known key fails with "duplicate field `{}`" (at the key's closing quotation mark);
// - in the array form every field that is not Defaulted must be present (an Optional one may be
//   null); a shorter array fails with "invalid length {read}, expected {name} with {n} elements"
//   ("1 element" for one field), a longer one with "trailing characters" at the first extra value.
// Command options (nodes without a position) follow the value rules:
// - a shorter array leaves the rest absent or at their defaults, and only a missing Required
//   field fails with the invalid-length text above;
// - a longer array fails with "invalid length {}, expected fewer elements in array".
// Errors of nodes with a position get " at line {} column {}" appended once, by the outermost call
// (to_text): missing fields and short arrays at the closing bracket, values at their last byte.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/node.h"

namespace json {

// A failure while binding, with the position of the node it concerns (line 0: none).
struct BindError {
  std::string message;
  Position at;
};

// Final text of an error: the message, then " at line {} column {}" when it has a position.
std::string to_text(const BindError& error);

// "null", "boolean `true`", "integer `-3`", "integer `7`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map": how a found value is named in "invalid type" messages.
std::string describe_unexpected(const Node& node);
BindError invalid_type(const Node& node, std::string_view expected);
// "invalid value: {}, expected {}": a value of the right kind outside the field's range, such as
// "invalid value: integer `-1`, expected u32".
BindError invalid_value(const Node& node, std::string_view expected);

// Leaf readers. Each accepts only its JSON kind and otherwise fails with invalid_type and the
// expectation in brackets.
std::expected<bool, BindError> read_bool(const Node& node);                   // "a boolean"
std::expected<std::string, BindError> read_string(const Node& node);          // "a string"
std::expected<std::uint64_t, BindError> read_u64(const Node& node);           // "u64"
std::expected<std::int64_t, BindError> read_i64(const Node& node);            // "i64"
std::expected<std::uint32_t, BindError> read_u32(const Node& node);           // "u32"
std::expected<std::vector<std::string>, BindError> read_string_list(const Node& node);  // "a sequence", elements "a string"
// null gives nullopt; otherwise read_string.
std::expected<std::optional<std::string>, BindError> read_optional_string(const Node& node);

// A JSON array read element by element with `read_item` (a function or lambda taking a Node and
// returning std::expected<T, BindError>); the first failing element ends the reading. Anything
// else fails with invalid_type and "a sequence".
template <class T, class ReadItem>
std::expected<std::vector<T>, BindError> read_list(const Node& node, ReadItem read_item) {
  if (node.kind != Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = read_item(item);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

enum class Presence {
  Required,   // must be present; null is refused unless the reader accepts it
  Optional,   // absent or null: the field stays absent
  Defaulted,  // absent: the field keeps its default; null is refused by the reader
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  // Stores the value into the record; called only for present (and, for Optional, non-null) values.
  std::expected<void, BindError> (*read)(const Node& node, T& record);
};

template <class T>
struct Schema {
  std::string_view name;  // as named in messages: "struct PackOptions"
  std::span<const Field<T>> fields;
};

namespace detail {
template <class M>
struct MemberOf;
template <class Record, class Value>
struct MemberOf<Value Record::*> {
  using record = Record;
};
}  // namespace detail

// A Field::read that stores what `Read` (a function taking a Node and returning
// std::expected<V, BindError>) gives into `record.*Member`; a failing Read leaves the record as it
// was. Use: {"appId", Presence::Required, &field_reader<&Info::app_id, read_string>}.
template <auto Member, auto Read>
std::expected<void, BindError> field_reader(const Node& node, typename detail::MemberOf<decltype(Member)>::record& record) {
  auto value = Read(node);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

namespace detail {
// Type-erased binder behind `bind`: `store(i, node)` reads field i.
struct ErasedField {
  std::string_view key;
  Presence presence;
};
std::expected<void, BindError> bind_erased(
    const Node& node, std::string_view name, std::span<const ErasedField> fields, bool check_duplicates,
    const void* context, std::expected<void, BindError> (*store)(const void* context, std::size_t index, const Node& value));
}  // namespace detail

// Reads a record into `record` (which holds the defaults on entry).
template <class T>
std::expected<void, BindError> bind_into(const Node& node, const Schema<T>& schema, T& record, bool check_duplicates) {
  std::vector<detail::ErasedField> erased;
  erased.reserve(schema.fields.size());
  for (const auto& f : schema.fields) erased.push_back({f.key, f.presence});
  struct Ctx {
    const Schema<T>* schema;
    T* record;
  } ctx{&schema, &record};
  return detail::bind_erased(node, schema.name, erased, check_duplicates, &ctx,
                             [](const void* c, std::size_t i, const Node& value) -> std::expected<void, BindError> {
                               const auto* cx = static_cast<const Ctx*>(c);
                               return cx->schema->fields[i].read(value, *cx->record);
                             });
}

// Reads a nested record with `schema`, starting from the record's defaults: a Read for
// field_reader, or an item reader for read_list. `CheckDuplicates` as for bind_into.
template <class T, const Schema<T>& schema, bool CheckDuplicates>
std::expected<T, BindError> read_record(const Node& node) {
  T record{};
  if (auto r = bind_into(node, schema, record, CheckDuplicates); !r) return std::unexpected(std::move(r.error()));
  return record;
}

// Reads a record from an already parsed value (command options); no duplicate check.
template <class T>
std::expected<T, BindError> bind(const Node& node, const Schema<T>& schema) {
  T record{};
  if (auto r = bind_into(node, schema, record, false); !r) return std::unexpected(r.error());
  return record;
}

// Parses bytes strictly (reader.h) and reads one record with the duplicate check; the error
// text carries " at line {} column {}".
template <class T>
std::expected<T, std::string> parse_record(std::string_view bytes, const Schema<T>& schema);

}  // namespace json

#include "json/reader.h"

namespace json {
template <class T>
std::expected<T, std::string> parse_record(std::string_view bytes, const Schema<T>& schema) {
  auto node = parse(bytes);
  if (!node) return std::unexpected(node.error());
  T record{};
  if (auto r = bind_into(*node, schema, record, true); !r) return std::unexpected(to_text(r.error()));
  return record;
}
}  // namespace json
