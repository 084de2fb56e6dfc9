#pragma once
// Strict JSON reader for records read from bytes.
//
// Why our own: the records the program reads (store replies, signature manifests, attestations)
// must be refused exactly as the format rules say: "duplicate field `{}`" for a repeated known
// key, a nesting limit of 127, nothing but white space after the value, and every message ending
// in " at line {} column {}". nlohmann-json, RapidJSON and simdjson were tried; none reports
// repeated keys with a position, and none gives these texts and positions.
//
// The reader is a pull reader (one token at a time, with positions); `parse` builds a Node tree
// from it. Messages follow the usual wording: "EOF while parsing a value", "expected value",
// "trailing characters", "trailing comma", "expected ident", "recursion limit exceeded",
// "key must be a string", "expected `:`",
// "expected `,` or `}`", "expected `,` or `]`", "invalid escape", "invalid number",
// "number out of range", "control character (\\u0000-\\u001F) found while parsing a string",
// "EOF while parsing a string", "EOF while parsing an object", "EOF while parsing a list",
// "lone leading surrogate in hex escape", "invalid unicode code point", each followed by
// " at line {} column {}". Lines and columns are 1-based and count bytes; an error is placed at
// the last byte read, or at the offending byte itself (column 0 before any byte of a line).
// Integers from zero up read as Kind::Unsigned, below zero as Kind::Negative, when they fit;
// every other number (fractions, exponents, "-0", integers beyond 64 bits) as Kind::Float.
// Text must be valid UTF-8, and escapes must name Unicode scalar values.

#include <expected>
#include <string>
#include <string_view>

#include "json/node.h"

namespace json {

inline constexpr int kMaxDepth = 127;

// Parses exactly one JSON value, allowing only white space around it, with containers nested at
// most `max_depth` levels (kMaxDepth for every record but the archive header, whose folders nest
// deeper).
std::expected<Node, std::string> parse(std::string_view bytes, int max_depth = kMaxDepth);

}  // namespace json
