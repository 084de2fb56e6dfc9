/*
 * Fetches single arguments from a command's JSON payload and turns them into typed values or error
 * texts. Each lookup ends as found, absent or bytes. The optional readers fold absent and null
 * into "no value", while the required path fails on an absent key but hands null on as a node.
 * Failures of lookup and of reading get the same wrapper, which names the key and the command.
 */
#include "shell/commands/command_args.h"

#include <fmt/format.h>

namespace shell {
namespace {

// Where the argument stands in the payload.
enum class Lookup { Found, Absent, Bytes };

// The pointer is set only for Lookup::Found, so check the lookup before using it.
struct Found {
  Lookup lookup;
  const nlohmann::json* value = nullptr;
};

// Keys compare byte for byte (nlohmann's object is a std::map of std::string).
Found look_up(const ArgContext& c, std::string_view key) {
  // Tested before the object check, as a binary payload is no object either and would otherwise be
  // reported as a missing key.
  if (c.args.is_binary()) return {Lookup::Bytes};
  // A payload such as null or an array has no keys: required arguments are then missing and
  // optional ones have no value.
  if (!c.args.is_object()) return {Lookup::Absent};
  const auto it = c.args.find(std::string(key));
  if (it == c.args.end()) return {Lookup::Absent};
  // Points into the payload, so it is valid only while that lives unchanged.
  return {Lookup::Found, &*it};
}

// The text names the command twice, as the wrapper adds its own: "invalid args `appDir` for
// command `scan_app_dir`: command scan_app_dir missing required key appDir".
std::string missing(const ArgContext& c, std::string_view key) {
  return invalid_arg(c, key, fmt::format("command {} missing required key {}", c.command, key));
}

std::string bytes_payload(const ArgContext& c, std::string_view key) {
  return invalid_arg(c, key,
                     fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 c.command, key));
}

// The optional value of `key`: nullopt when absent or null.
std::expected<const nlohmann::json*, std::string> optional_raw(const ArgContext& c, std::string_view key) {
  const Found found = look_up(c, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_payload(c, key));
  // The absent test must come first, because an absent key has no value to ask for null.
  if (found.lookup == Lookup::Absent || found.value->is_null()) return nullptr;
  return found.value;
}

}  // namespace

std::string invalid_arg(const ArgContext& c, std::string_view key, const json::BindError& error) {
  return invalid_arg(c, key, json::to_text(error));
}

std::string invalid_arg(const ArgContext& c, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, c.command, detail);
}

std::expected<std::string, std::string> required_string(const ArgContext& c, std::string_view key) {
  auto node = required_node(c, key);
  if (!node) return std::unexpected(node.error());
  auto text = json::read_string(*node);
  if (!text) return std::unexpected(invalid_arg(c, key, text.error()));
  return std::move(*text);
}

std::string nul_in_path(std::string_view what) { return fmt::format("path argument {} holds a NUL byte", what); }

std::expected<std::optional<std::string>, std::string> optional_string(const ArgContext& c, std::string_view key) {
  auto node = optional_value(c, key);
  if (!node) return std::unexpected(node.error());
  // The outer result carries failure and the inner optional carries absence, so an absent argument
  // is a success without a value.
  if (!*node) return std::optional<std::string>{};
  auto text = json::read_string(**node);
  if (!text) return std::unexpected(invalid_arg(c, key, text.error()));
  return std::optional<std::string>{std::move(*text)};
}

std::expected<std::optional<bool>, std::string> optional_bool(const ArgContext& c, std::string_view key) {
  auto raw = optional_raw(c, key);
  if (!raw) return std::unexpected(raw.error());
  if (*raw == nullptr) return std::optional<bool>{};
  auto flag = json::read_bool(json::from_value(**raw));
  if (!flag) return std::unexpected(invalid_arg(c, key, flag.error()));
  return std::optional<bool>{*flag};
}

std::expected<std::optional<json::Node>, std::string> optional_value(const ArgContext& c, std::string_view key) {
  auto raw = optional_raw(c, key);
  if (!raw) return std::unexpected(raw.error());
  if (*raw == nullptr) return std::optional<json::Node>{};
  return std::optional<json::Node>{json::from_value(**raw)};
}

std::expected<json::Node, std::string> required_node(const ArgContext& c, std::string_view key) {
  const Found found = look_up(c, key);
  if (found.lookup == Lookup::Bytes) return std::unexpected(bytes_payload(c, key));
  if (found.lookup == Lookup::Absent) return std::unexpected(missing(c, key));
  // A JSON null gets this far, unlike in optional_raw; whether it is acceptable is left to whoever
  // reads the node.
  return json::from_value(*found.value);
}

std::expected<std::optional<json::Node>, std::string> find_argument(const ArgContext& c, std::string_view key,
                                                                    Presence presence) {
  // Gives both kinds one return type. An empty optional can come only from this branch; a required
  // argument either fails or holds a node.
  if (presence == Presence::optional) return optional_value(c, key);
  auto node = required_node(c, key);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::optional<json::Node>{std::move(*node)};
}

}  // namespace shell
