#include "json/node.h"

namespace json {
namespace {

// Containers nested deeper than the strict reader allows are cut off (kept as empty containers of
// their kind): no record reads that deep, and converting or destroying an unbounded tree
// recursively would overflow the stack.
constexpr int kMaxValueDepth = 127;

Node convert(const nlohmann::json& value, int depth) {
  Node node;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      node.kind = Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      node.kind = Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      node.kind = Kind::Unsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      // nlohmann keeps some non-negative integers as signed; the binder only cares about the sign.
      const auto v = value.get<std::int64_t>();
      if (v >= 0) {
        node.kind = Kind::Unsigned;
        node.unsigned_value = static_cast<std::uint64_t>(v);
      } else {
        node.kind = Kind::Negative;
        node.negative = v;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      node.kind = Kind::Float;
      node.floating = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      node.kind = Kind::String;
      node.text = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = Kind::Array;
      if (depth >= kMaxValueDepth) break;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(convert(item, depth + 1));
      break;
    case nlohmann::json::value_t::object:
      node.kind = Kind::Object;
      if (depth >= kMaxValueDepth) break;
      node.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) node.members.push_back(Member{key, {}, convert(item, depth + 1)});
      break;
    case nlohmann::json::value_t::binary:
      // Never produced by the JSON parser; shown to the binder as the byte list it stands for.
      node.kind = Kind::Array;
      for (const auto byte : value.get_binary()) {
        Node item;
        item.kind = Kind::Unsigned;
        item.unsigned_value = byte;
        node.items.push_back(std::move(item));
      }
      break;
  }
  return node;
}

}  // namespace

Node from_value(const nlohmann::json& value) { return convert(value, 0); }

nlohmann::ordered_json to_value(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Negative: return node.negative;
    case Kind::Unsigned: return node.unsigned_value;
    case Kind::Float: return node.floating;
    case Kind::String: return node.text;
    case Kind::Array: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const auto& item : node.items) array.push_back(to_value(item));
      return array;
    }
    case Kind::Object: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (const auto& member : node.members) object[member.key] = to_value(member.value);
      return object;
    }
  }
  return nullptr;
}

}  // namespace json
