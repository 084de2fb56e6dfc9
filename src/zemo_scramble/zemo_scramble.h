#pragma once
// The unsigned package form: an archive run through a keyless, reversible scrambler and framed
// as
//   "ZMOBIN02" | 0x02 | SHA-256 of the plain archive (32) | scrambled bytes (n) | CRC-32 (u32 LE)
// The scramble tables come from the stored digest; the CRC-32 covers the scrambled bytes only.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemo_scramble {

inline constexpr std::array<std::uint8_t, 8> kMagic{'Z', 'M', 'O', 'B', 'I', 'N', '0', '2'};
inline constexpr std::uint8_t kVersion = 2;
// Where the frame's parts lie: magic at 0, version at 8, digest at 9, scrambled bytes from 41;
// the CRC-32 takes the last 4 bytes.
inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kDigestAt = 9;
inline constexpr std::size_t kBodyAt = 41;
inline constexpr std::size_t kCrcSize = 4;
inline constexpr std::size_t kFrameOverhead = kBodyAt + kCrcSize;  // 45

struct ScrambleTables {
  std::array<std::uint8_t, 32> keystream{};  // K
  std::array<std::uint8_t, 8> seeds{};       // S
  std::array<std::uint8_t, 8> rotations{};   // R
};

// K[i] = A*i + B*d[i] + C; S[i] = ((d[i] + d[i+8]) * M1) ^ d[i+16]; R[i] = (d[i] + d[i+24]*M2) ^ X,
// all modulo 256.
ScrambleTables derive_scramble_tables(const std::array<std::uint8_t, 32>& digest);

// The permutation of the 8 positions in a block: entry i is picked at S[i] mod (8 - i) among the
// live entries and swapped with the last live one.
std::array<std::uint8_t, 8> seed_permutation(const std::array<std::uint8_t, 8>& seeds);

// The framed package of the archive bytes (n + 45 bytes). Cannot fail.
std::vector<std::uint8_t> scramble_archive(std::span<const std::uint8_t> archive);

// The same frame made in place, for a caller that already holds the archive at offsets 41 to
// size - 4 of `buffer` (size at least 45): the first 41 and the last 4 bytes are overwritten
// with the frame, and the archive bytes are scrambled where they lie, so no second buffer of
// the package's size is needed.
void scramble_archive_in_place(std::span<std::uint8_t> buffer);

// --- The same frame made piece by piece, for an archive that is not held in memory -------------

// Scrambles parts of an archive of `total` bytes whose digest is given, in any order and on any
// thread: each part starts at an archive offset `at` that is a multiple of 32, and every part but
// the last has a length that is a multiple of 32. The parts together are scramble_archive's body.
class PieceScrambler {
 public:
  explicit PieceScrambler(const std::array<std::uint8_t, 32>& digest);
  void scramble(std::uint64_t at, std::uint64_t total, std::span<std::uint8_t> bytes) const;
  // The inverse, over the same kind of part. A byte's transform depends only on its offset and
  // on whether its 8-byte group lies whole in the archive, so a reader that does not know the
  // archive's length yet may pass at + bytes.size() as `total` for a part (of a length that is a
  // multiple of 32) that ends at least 8 bytes before the archive does.
  void unscramble(std::uint64_t at, std::uint64_t total, std::span<std::uint8_t> bytes) const;

 private:
  struct Tables;
  std::shared_ptr<const Tables> tables_;
};

// Test seam: while true, the byte transforms run their portable loops even where the processor
// has vector instructions (both give the same bytes). Not thread-safe.
void use_scalar_loops_for_testing(bool scalar);

// The 41 bytes before the body: magic, version, digest.
std::array<std::uint8_t, kBodyAt> frame_front(const std::array<std::uint8_t, 32>& digest);

// The CRC-32 of the frame's last field, over pieces: the CRC of one piece, and the CRC of two
// adjacent pieces from theirs and the second one's length.
std::uint32_t crc32_piece(std::span<const std::uint8_t> bytes);
// The CRC of the bytes before and `bytes` after them, from the CRC of those before.
std::uint32_t crc32_more(std::uint32_t before, std::span<const std::uint8_t> bytes);
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

// The answer when the restored copy cannot be allocated.
inline constexpr std::string_view kOutOfMemory = "内存不足: 无法还原混淆包";

// True when the bytes start with the magic (the unscrambler's test for a package).
bool is_scrambled(std::span<const std::uint8_t> package);

// The archive inside a package. Input without the magic (or shorter than 8 bytes) is returned
// unchanged: it is taken to be a plain archive. Fails, checking in this order, with
// "混淆包过短" (44 bytes or fewer), "不支持的混淆版本: {}" (the version byte in decimal), and
// "混淆包校验失败" when the CRC-32 differs or when the restored bytes do not have the stored
// digest (the CRC does not cover the digest field, so a damaged digest is caught only there).
// A copy that memory cannot hold gives kOutOfMemory instead of ending the process.
std::expected<std::vector<std::uint8_t>, std::string> unscramble_archive(std::span<const std::uint8_t> package);

}  // namespace zemo_scramble
