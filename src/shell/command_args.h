#pragma once
// Argument decoding for the command wrappers. Every failure is answered at once with the
// command layer's English texts:
//   "command {} missing required key {}"        (a required key absent or null)
//   "invalid args `{}` for command `{}`: {}"    (key, command, the binder's error text)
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
std::expected<std::optional<std::string>, std::string> optional_string(const ArgContext& c, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const ArgContext& c, std::string_view key);

// The argument as a json::Node, or nullopt when absent or null.
std::optional<json::Node> optional_node(const ArgContext& c, std::string_view key);
// The argument as a json::Node; absent or null fails with the missing-key text.
std::expected<json::Node, std::string> required_node(const ArgContext& c, std::string_view key);

// Wraps a binder error for `key` in the invalid-args text.
std::string invalid_arg(const ArgContext& c, std::string_view key, const json::BindError& error);

}  // namespace shell
