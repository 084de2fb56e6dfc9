#pragma once
// Argument decoding for the command wrappers. Arguments are looked up by key, byte for byte, in
// the JSON object of the call; keys the command does not declare are ignored. Every failure is
// one text, "invalid args `{}` for command `{}`: {}" (key, command, detail), with the detail
//   "command {} missing required key {}"   a required key absent, or the payload not an object;
//   the binder's text                      a value of the wrong kind (null for a required key);
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
//                                          the payload is a raw byte body (a nlohmann binary value).
// A missing or null optional argument counts as absent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/binder.h"

namespace shell {

struct ArgContext {
  std::string_view command;
  const nlohmann::json& args;
};

std::expected<std::string, std::string> required_string(const ArgContext& c, std::string_view key);
// A required text that names a file or folder. A NUL byte in it is refused ("path argument {key}
// holds a NUL byte"): the system call would see only the part before it, so "out/g\0.zemo" would
// write "out/g" and bypass the forced extension.
std::expected<std::string, std::string> required_path(const ArgContext& c, std::string_view key);
// The refusal text of a NUL byte in the path `what` ("nsisOptions.appDir") of argument `key`.
std::string nul_in_path(const ArgContext& c, std::string_view key, std::string_view what);
std::expected<std::optional<std::string>, std::string> optional_string(const ArgContext& c, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const ArgContext& c, std::string_view key);

// The argument as a json::Node, or nullopt when absent or null. A bytes payload also gives
// nullopt here; use optional_value where it must fail (every command checks a required key first).
std::optional<json::Node> optional_node(const ArgContext& c, std::string_view key);
// The argument as a json::Node, or nullopt when absent or null; a bytes payload fails.
std::expected<std::optional<json::Node>, std::string> optional_value(const ArgContext& c, std::string_view key);
// The argument as a json::Node. Absent fails with the missing-key text; null is handed on as a
// null node, so that the record's reader refuses it as a wrong type.
std::expected<json::Node, std::string> required_node(const ArgContext& c, std::string_view key);

// Wraps a binder error (its text, with a position if it has one) or another detail for `key`
// in the invalid-args text.
std::string invalid_arg(const ArgContext& c, std::string_view key, const json::BindError& error);
std::string invalid_arg(const ArgContext& c, std::string_view key, std::string_view detail);

// An optional record argument: absent or null gives nullopt, otherwise the record read by
// `schema` (an object by key, an array by position).
template <class T>
std::expected<std::optional<T>, std::string> optional_record(const ArgContext& c, std::string_view key,
                                                             const json::Schema<T>& schema) {
  auto node = optional_value(c, key);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::optional<T>{};
  auto record = json::bind(**node, schema);
  if (!record) return std::unexpected(invalid_arg(c, key, record.error()));
  return std::optional<T>{std::move(*record)};
}

// A required record argument: absent fails as missing, null and other kinds as the record's
// invalid type.
template <class T>
std::expected<T, std::string> required_record(const ArgContext& c, std::string_view key, const json::Schema<T>& schema) {
  auto node = required_node(c, key);
  if (!node) return std::unexpected(node.error());
  auto record = json::bind(*node, schema);
  if (!record) return std::unexpected(invalid_arg(c, key, record.error()));
  return std::move(*record);
}

}  // namespace shell
