#pragma once
// JSON text of the signed records (attestation, manifest). Unlike json::write_compact, which
// turns invalid UTF-8 into U+FFFD, these writers fail on it: a stored manifest must say exactly
// what was signed, never a repaired copy.

#include <expected>
#include <string>

#include "json/writer.h"

namespace crypto {

// Compact (no blanks) or pretty (two spaces, "key": value) text; fails with the JSON writer's text.
std::expected<std::string, std::string> write_json_exact(const json::Object& value, bool pretty);

}  // namespace crypto
