#pragma once
// A parsed JSON value with the positions the strict reader reports errors at.
//
// Records read from bytes (store replies, manifests, attestations) come from `json::parse`, which
// fills the positions; command arguments arrive as an already parsed nlohmann value and go through
// `json::from_value`, whose nodes carry no position (line 0). Either way the record binder of
// binder.h reads a Node. `json::to_value` turns a node back into a value to write.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace json {

// 1-based line and column of the byte at which a reader would notice an error; line 0 means
// "no position" (values that did not come from bytes).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class Kind { Null, Bool, Negative, Unsigned, Float, String, Array, Object };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;    // Kind::Negative: integers below zero
  std::uint64_t unsigned_value = 0;  // Kind::Unsigned: integers from zero up
  double floating = 0;          // Kind::Float
  std::string text;             // Kind::String, valid UTF-8
  std::vector<Node> items;      // Kind::Array
  std::vector<Member> members;  // Kind::Object, in document order, repeated keys kept
  Position end;                 // position of the value's last byte (the closing bracket of a container)
  Position start;               // position of the value's first byte (the opening bracket of a container)
};

struct Member {
  std::string key;
  Position key_end;  // position of the key's closing quotation mark
  Node value;
};

// Converts an already parsed value (command arguments). Object members come sorted by key and
// unique, as nlohmann's std::map keeps them. Positions are left empty. Containers nested more
// than 127 levels deep arrive empty (no record reads that deep; the limit keeps the conversion
// from exhausting the stack).
Node from_value(const nlohmann::json& value);

// The other way: a node as a value to write, members in document order (repeated keys: the last
// one's value, in the first one's place). The strict reader bounds the nesting depth, so this
// recursion stays shallow for every node it gives.
nlohmann::ordered_json to_value(const Node& node);

}  // namespace json
