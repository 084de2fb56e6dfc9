#pragma once
// Ed25519 signing for tests (the program itself only verifies). The development root key is the
// public RFC 8032 section 7.1 TEST 1 key, so tests can sign attestations with its published seed.

#include <array>
#include <cstdint>
#include <span>

namespace support {

// RFC 8032 section 7.1 TEST 1 secret key (the seed of the development platform root).
inline constexpr std::array<std::uint8_t, 32> kTestRootSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

// The public key of a seed.
std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed);

// The signature of the whole message with the seed's key (pure Ed25519).
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t> message);

}  // namespace support
