#pragma once
// The option records of packing, read from the JSON value a command receives.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/binder.h"
#include "json/node.h"

namespace package {

// Every field defaults to false / empty when its key is missing.
struct PackOptions {
  bool include_hidden = false;          // "includeHidden"
  bool follow_symlinks = false;         // "followSymlinks"
  bool sort_by_path = false;            // "sortByPath"
  std::vector<std::string> unpack_patterns;  // "unpackPatterns", kept as given
};

// The packing fields first, then the two texts the signing request carries.
struct PackAndSignOptions {
  PackOptions pack;
  std::optional<std::string> version;   // "version", null counts as absent
  std::optional<std::string> build_id;  // "buildId", null counts as absent
};

// One record from a JSON value: an object by key (unknown keys ignored), an array by position
// (a longer array fails with "invalid length {}, expected fewer elements in array"); any other
// value fails with "invalid type: {}, expected struct PackOptions" (or "struct
// PackAndSignOptions"). The booleans refuse null ("expected a boolean"); "unpackPatterns" must
// be an array of texts ("a sequence", "a string").
std::expected<PackOptions, json::BindError> read_pack_options(const json::Node& value);
std::expected<PackAndSignOptions, json::BindError> read_pack_and_sign_options(const json::Node& value);

// A command's options argument: null gives no options (the caller uses the defaults), anything
// else is read as above.
std::expected<std::optional<PackOptions>, json::BindError> read_pack_options_arg(const json::Node& value);
std::expected<std::optional<PackAndSignOptions>, json::BindError> read_pack_and_sign_options_arg(const json::Node& value);

}  // namespace package
