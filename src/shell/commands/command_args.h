#pragma once
// Argument decoding for the command wrappers. Arguments are looked up by key, byte for byte, in
// the JSON object of the call; keys the command does not declare are ignored. Every failure is
// one text, "invalid args `{}` for command `{}`: {}" (key, command, detail), with the detail
//   "command {} missing required key {}"   a required key absent, or the payload not an object;
//   the reader's text                      a value of the wrong kind (null for a required key), or
//                                          a record field of the wrong kind;
//   "path argument {} holds a NUL byte"    a path argument (or a path in a record) holding NUL;
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
//                                          the payload is a raw byte body (a nlohmann binary value).
// A missing or null optional argument counts as absent.
//
// A command declares its arguments once, as a table in declaration order, and decode_arguments
// walks it into the command's argument record; the first failing row answers:
//   struct PackArgs { std::string source_dir; std::optional<package::PackOptions> options; };
//   constexpr auto kArguments = std::to_array<Argument<PackArgs>>({
//       {"sourceDir", Presence::required, &path_argument<&PackArgs::source_dir>},
//       {"options", Presence::optional, &record_argument<&PackArgs::options, package::read_pack_options_arg>},
//   });
//   auto args = decode_arguments("pack_web_to_zemo", payload, kArguments);  // PackArgs, or the text

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/binder.h"

namespace shell {

struct ArgContext {
  std::string_view command;
  const nlohmann::json& args;
};

// Single keys, decoded as a table row of that kind would be.
std::expected<std::string, std::string> required_string(const ArgContext& c, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const ArgContext& c, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const ArgContext& c, std::string_view key);

// The argument as a json::Node, or nullopt when absent or null; a bytes payload fails.
std::expected<std::optional<json::Node>, std::string> optional_value(const ArgContext& c, std::string_view key);
// The argument as a json::Node. Absent fails with the missing-key text; null is handed on as a
// null node, so that the record's reader refuses it as a wrong type.
std::expected<json::Node, std::string> required_node(const ArgContext& c, std::string_view key);

// Wraps a binder error (its text, with a position if it has one) or another detail for `key`
// in the invalid-args text.
std::string invalid_arg(const ArgContext& c, std::string_view key, const json::BindError& error);
std::string invalid_arg(const ArgContext& c, std::string_view key, std::string_view detail);

// The detail for a NUL byte in the path `what` ("appDir", "nsisOptions.appDir"): "path argument
// {what} holds a NUL byte". The system call would see only the part before it, so "out/g\0.zemo"
// would write "out/g" and bypass the forced extension.
std::string nul_in_path(std::string_view what);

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

// --- Argument tables ---------------------------------------------------------------------------

// Whether a row's key must be there.
enum class Presence {
  required,  // absent (or the payload not an object) fails as missing; null goes to the reader
  optional,  // absent or null: the member keeps its default (nullopt) and the reader is not called
};

// One argument of a command: its key, its presence, and the reader that stores the value found
// under the key into the command's argument record `Args`. A reader's failure is the detail of the
// invalid-args text.
template <class Args>
struct Argument {
  std::string_view key;
  Presence presence;
  std::expected<void, std::string> (*read)(std::string_view key, const json::Node& value, Args& args);
};

template <auto Member>
using ArgumentsOf = typename json::detail::MemberOf<decltype(Member)>::record;

// Readers for Argument::read, each storing into `args.*Member`.

// A text: a JSON string (an empty one is a present value).
template <auto Member>
std::expected<void, std::string> text_argument(std::string_view, const json::Node& value, ArgumentsOf<Member>& args) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(json::to_text(text.error()));
  args.*Member = std::move(*text);
  return {};
}

// A text that names a file or folder: as text_argument, and a NUL byte in it is refused
// (nul_in_path, named by the key).
template <auto Member>
std::expected<void, std::string> path_argument(std::string_view key, const json::Node& value,
                                               ArgumentsOf<Member>& args) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(json::to_text(text.error()));
  if (text->find('\0') != std::string::npos) return std::unexpected(nul_in_path(key));
  args.*Member = std::move(*text);
  return {};
}

// A record read by `Read`, a function taking a json::Node and giving std::expected<V, E> with E a
// json::BindError or a text, which is the detail of its failure.
template <auto Member, auto Read>
std::expected<void, std::string> record_argument(std::string_view, const json::Node& value, ArgumentsOf<Member>& args) {
  auto record = Read(value);
  if (!record) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record.error())>, json::BindError>) {
      return std::unexpected(json::to_text(record.error()));
    } else {
      return std::unexpected(std::move(record.error()));
    }
  }
  args.*Member = std::move(*record);
  return {};
}

// The value under `key` as a row of `presence` looks it up: the node, nullopt for an absent or
// null optional argument, or the invalid-args text of a missing key or a bytes payload.
std::expected<std::optional<json::Node>, std::string> find_argument(const ArgContext& c, std::string_view key,
                                                                    Presence presence);

// Decodes the arguments of `command` row by row in the table's order into a fresh `Args`: the
// record, or the invalid-args text of the first row that fails. The rows after it are not looked
// at, and the values decoded so far are released with the record.
template <class Args, std::size_t N>
std::expected<Args, std::string> decode_arguments(std::string_view command, const nlohmann::json& payload,
                                                  const std::array<Argument<Args>, N>& table) {
  const ArgContext c{command, payload};
  Args args{};
  for (const Argument<Args>& row : table) {
    auto found = find_argument(c, row.key, row.presence);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) continue;
    auto read = row.read(row.key, **found, args);
    if (!read) return std::unexpected(invalid_arg(c, row.key, read.error()));
  }
  return args;
}

}  // namespace shell
