#pragma once
// Verification of minisign signatures (the format of the `minisign` tool) over a downloaded file.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// Verifies `data` against a signature, both given as the updater receives them:
//   `public_key_base64`  Base64 of the whole public-key file ("untrusted comment: …" line, then
//                        the Base64 key line: "Ed", 8-byte key id, 32-byte Ed25519 key);
//   `signature_base64`   Base64 of the whole signature file ("untrusted comment: …", the Base64
//                        signature line: "ED" (BLAKE2b-512 prehash) or "Ed" (legacy, the file
//                        itself), key id, 64-byte signature; "trusted comment: …"; the Base64
//                        global signature over the signature and the trusted comment).
// The key ids must match, and both the file signature and the global signature must verify.
// Failure: one text naming what is wrong.
std::expected<void, std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                 std::span<const std::uint8_t> data);

}  // namespace shell
