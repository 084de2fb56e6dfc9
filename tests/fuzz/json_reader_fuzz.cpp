// Feeds arbitrary bytes to the strict reader and binds what parses into a small record with
// every field kind, in both the byte rules and the command-option rules. Must never crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/binder.h"
#include "json/reader.h"

namespace {

struct Item {
  std::string name;
  std::int64_t delta = 0;
};

struct Record {
  std::string id;
  std::optional<std::string> note;
  std::uint32_t level = 0;
  std::uint64_t size = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::vector<Item> items;
};

// Joins a reader's result to a record slot so that each field lambda below stays one expression. A
// failed read hands its error on and leaves the slot as it was. T and V are deduced separately, so
// the slot's type only has to be assignable from the value read.
template <class T, class V>
std::expected<void, json::BindError> put(std::expected<V, json::BindError> value, T& slot) {
  if (!value) return std::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

constexpr std::array<json::Field<Item>, 2> kItemFields{{
    {"name", json::Presence::Required, [](const json::Node& n, Item& r) { return put(json::read_string(n), r.name); }},
    {"delta", json::Presence::Defaulted, [](const json::Node& n, Item& r) { return put(json::read_i64(n), r.delta); }},
}};
constexpr json::Schema<Item> kItem{"struct Item", kItemFields};

// Element reader that the "items" field passes to read_list. It binds into a local, so an element
// that fails part way is dropped with it and only the error goes back.
std::expected<Item, json::BindError> read_item(const json::Node& n) {
  Item item;
  if (auto r = json::bind_into(n, kItem, item, true); !r) return std::unexpected(r.error());
  return item;
}

// The seven fields mix the three presence kinds: "id" and "size" are required, "note" is optional,
// the rest are defaulted.
constexpr std::array<json::Field<Record>, 7> kFields{{
    {"id", json::Presence::Required, [](const json::Node& n, Record& r) { return put(json::read_string(n), r.id); }},
    {"note", json::Presence::Optional,
     [](const json::Node& n, Record& r) { return put(json::read_optional_string(n), r.note); }},
    {"level", json::Presence::Defaulted, [](const json::Node& n, Record& r) { return put(json::read_u32(n), r.level); }},
    {"size", json::Presence::Required, [](const json::Node& n, Record& r) { return put(json::read_u64(n), r.size); }},
    {"flag", json::Presence::Defaulted, [](const json::Node& n, Record& r) { return put(json::read_bool(n), r.flag); }},
    {"tags", json::Presence::Defaulted,
     [](const json::Node& n, Record& r) { return put(json::read_string_list(n), r.tags); }},
    {"items", json::Presence::Defaulted,
     [](const json::Node& n, Record& r) { return put(json::read_list<Item>(n, read_item), r.items); }},
}};
constexpr json::Schema<Record> kRecord{"struct Record", kFields};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto node = json::parse(bytes);
  if (!node) {
    // Every refusal carries a position.
    if (node.error().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  // Starts again from the bytes, not from the node above. Input that got this far is well-formed
  // JSON, so a refusal here is about the record's shape, as with {} which lacks "id", and it must
  // name a line too.
  auto strict = json::parse_record(bytes, kRecord);
  if (!strict && strict.error().find(" at line ") == std::string::npos) __builtin_trap();
  // The same tree under the command-option rules (no positions).
  json::Node copy = *node;
  // Cleared on a copy, so the parsed node keeps its own end.
  copy.end = {};
  auto loose = json::bind(copy, kRecord);
  // No position is demanded here; the error is turned into text only to run the formatter.
  if (!loose) (void)json::to_text(loose.error());
  // Runs whether or not either binding succeeded, over the root's direct members only.
  for (const auto& member : node->members) (void)json::describe_unexpected(member.value);
  return 0;
}
