#pragma once
// The program's one source of random bytes: the kernel's generator.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Fills `out` from getrandom, which blocks only until the kernel's generator is seeded and
// never hands out weak bytes. Fails with the system's text; callers never fall back to a weaker
// source.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// 16 lowercase hex digits of 8 random bytes: the unique part of temporary names.
std::expected<std::string, std::string> random_name_tag();

// Whether `text` has the form of a random_name_tag, as the names that hold one are told apart.
bool is_random_name_tag(std::string_view text);

}  // namespace platform
