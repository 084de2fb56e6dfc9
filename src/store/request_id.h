#pragma once
// The request id of a signing request: a random UUID version 4 (RFC 4122 variant) from the
// operating system's secure generator, 36 lower-case characters.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace store {

// The text form of 16 bytes with the version nibble set to 4 and the variant bits to 10.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

// A fresh request id. Fails, with no fallback, with "生成签名请求 ID 失败: {}" and the system's
// text when the generator fails.
std::expected<std::string, std::string> new_request_id();

}  // namespace store
