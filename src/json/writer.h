#pragma once
// JSON writing: nlohmann's ordered_json keeps keys in insertion (declaration) order and writes
// the standard escaping with non-ASCII as UTF-8, which is what every answer and file needs.

#include <string>

#include <nlohmann/json.hpp>

// Declares json::Kind before the alias below: g++ 12 takes the later enumerator Kind::Object for a
// shadow of json::Object under -Wshadow, but not the other way round.
#include "json/node.h"

namespace json {

using Object = nlohmann::ordered_json;

// Compact form: no spaces or line breaks. Invalid UTF-8 in strings becomes U+FFFD.
std::string write_compact(const Object& value);
// Pretty form: two spaces of indentation, "key": value.
std::string write_pretty(const Object& value);

}  // namespace json
