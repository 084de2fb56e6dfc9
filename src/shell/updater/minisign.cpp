/*
 * Checks a downloaded file against a minisign key and signature, each of which arrives as Base64
 * around a whole text file that itself contains Base64 lines. The outer layer is decoded and split
 * into lines, then the inner lines are decoded and checked for length and algorithm before bytes
 * are copied out at fixed offsets. The key is read first because the signature's key id is
 * compared with it. Two Ed25519 checks follow with the same key, one over the file and one over
 * the signature plus its trusted comment, and success is returned only after both.
 */
#include "shell/updater/minisign.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "crypto/base64.h"
#include "crypto/ed25519.h"

namespace shell {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into the given text, so its buffer must outlive the list. A final newline
// adds no empty line: "a\r\nb\n" gives "a" and "b". An empty line in the middle is kept, which
// matters because callers pick lines by position.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<crypto::Bytes, std::string> decode(std::string_view text, std::string_view what) {
  auto bytes = crypto::decode_base64(text);
  if (!bytes) return std::unexpected(fmt::format("{} is not valid Base64: {}", what, bytes.error()));
  return bytes;
}

// Gives no digest when OpenSSL refuses the algorithm or reports another length, so a zero-filled
// array is never taken for a hash.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                 std::span<const std::uint8_t> data) {
  auto key_file = decode(public_key_base64, "the update public key");
  if (!key_file) return std::unexpected(key_file.error());
  const auto key_lines = lines_of(crypto::as_text(*key_file));
  // Two lines are required because the key line is read by index below; further lines are ignored.
  if (key_lines.size() < 2 || !key_lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("the update public key is not a minisign public-key file");
  }
  auto key = decode(key_lines[1], "the update public key's key line");
  if (!key) return std::unexpected(key.error());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The exact size is what lets the copy
  // from offset 10 fill key_bytes without overrunning it.
  if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected("the update public key is not a minisign Ed25519 key");
  }
  std::array<std::uint8_t, 32> key_bytes{};
  std::copy(key->begin() + 10, key->end(), key_bytes.begin());
  auto public_key = crypto::public_key_from_bytes(key_bytes);
  if (!public_key) return std::unexpected(fmt::format("the update public key is invalid: {}", public_key.error()));

  auto signature_file = decode(signature_base64, "the update signature");
  if (!signature_file) return std::unexpected(signature_file.error());
  const auto lines = lines_of(crypto::as_text(*signature_file));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the update signature is not a minisign signature file");
  }
  auto signature = decode(lines[1], "the update signature's signature line");
  if (!signature) return std::unexpected(signature.error());
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. Only the first letter is tested
  // here, since the second one selects the hashing mode.
  if (signature->size() != 74 || (*signature)[0] != 'E') {
    return std::unexpected("the update signature is not a minisign Ed25519 signature");
  }
  const bool prehashed = (*signature)[1] == 'D';
  if (!prehashed && (*signature)[1] != 'd') return std::unexpected("the update signature uses an unknown algorithm");
  // Compares the 8 id bytes before verifying, so that a file signed with a different key gets its
  // own message instead of a plain mismatch.
  if (!std::equal(signature->begin() + 2, signature->begin() + 10, key->begin() + 2)) {
    return std::unexpected("the update was signed with another key (key ids differ)");
  }
  std::array<std::uint8_t, 64> file_signature{};
  std::copy(signature->begin() + 10, signature->end(), file_signature.begin());

  bool file_ok = false;
  if (prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected("BLAKE2b-512 is not available");
    // In this mode the signed message is the 64-byte digest, not the file.
    file_ok = crypto::verify_ed25519(*public_key, *digest, file_signature);
  } else {
    file_ok = crypto::verify_ed25519(*public_key, data, file_signature);
  }
  if (!file_ok) return std::unexpected("the update's signature does not match the file");

  auto global = decode(lines[3], "the update signature's global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return std::unexpected("the update signature's global signature has the wrong length");
  std::array<std::uint8_t, 64> global_signature{};
  std::copy(global->begin(), global->end(), global_signature.begin());
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  // The signed message is the 64 raw signature bytes followed by the comment text without its
  // prefix or line ending. For the line "trusted comment: v2" that makes 64 + 2 = 66 bytes.
  crypto::Bytes global_message(file_signature.begin(), file_signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  if (!crypto::verify_ed25519(*public_key, global_message, global_signature)) {
    return std::unexpected("the update signature's trusted comment does not match its global signature");
  }
  return {};
}

}  // namespace shell
