#pragma once
// The chunked cipher loops behind payload_cipher.h with the piece size as a parameter, so tests
// can run the multi-piece path on small inputs (the real piece is 1 GiB).

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "crypto/payload_cipher.h"

namespace crypto::detail {

std::expected<void, std::string> encrypt_in_chunks(ByteView plaintext, const PayloadKey& key, const Nonce& nonce,
                                                   std::span<std::uint8_t> out, std::size_t chunk);
std::expected<Bytes, std::string> decrypt_in_chunks(ByteView sealed, const PayloadKey& key, const Nonce& nonce,
                                                    std::size_t chunk);

}  // namespace crypto::detail
