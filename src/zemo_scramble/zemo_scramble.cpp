#include "zemo_scramble/zemo_scramble.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/bytes.h"
#include "crypto/digests.h"

namespace zemo_scramble {

namespace {

// The scrambler's constants. They are part of the package format: a package written with other
// values cannot be read back by this program, and packages written by this program cannot be
// read by a reader with other values. Never change them.
constexpr std::uint8_t kA = 0x9D;   // keystream: multiplier of the position
constexpr std::uint8_t kB = 0x5B;   // keystream: multiplier of the digest byte
constexpr std::uint8_t kC = 0x2E;   // keystream: added constant
constexpr std::uint8_t kM1 = 0xA7;  // permutation seeds: multiplier
constexpr std::uint8_t kM2 = 0x1D;  // rotation amounts: multiplier
constexpr std::uint8_t kX = 0x6C;   // rotation amounts: exclusive-or byte
constexpr std::size_t kF = 11;      // keystream: index offset of the second term

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> bytes) { return crypto::sha256(bytes); }

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  // zlib's CRC-32 is the standard reflected 0xEDB88320 one; crc32_z takes 64-bit lengths.
  return static_cast<std::uint32_t>(crc32_z(0L, bytes.data(), bytes.size()));
}

std::uint8_t rotl(std::uint8_t v, unsigned r) {
  return static_cast<std::uint8_t>((v << r) | (v >> ((8 - r) & 7)));
}
std::uint8_t rotr(std::uint8_t v, unsigned r) {
  return static_cast<std::uint8_t>((v >> r) | (v << ((8 - r) & 7)));
}

// Everything the byte transform needs, from one digest.
struct Plan {
  // The exclusive-or bytes of a 32-byte chunk starting at offset `base` (a multiple of 32) are
  // K[j] ^ ((base >> 3) + (j >> 3) + K[(j + F) mod 32]) modulo 256: they depend on base only
  // through (base >> 5) mod 64, so the 64 chunk masks are made once.
  std::array<std::array<std::uint8_t, 32>, 64> masks;
  std::array<std::uint8_t, 8> permutation;  // P: scrambled byte j is plain byte P[j]
  std::array<unsigned, 8> rotation;         // R[j] mod 8, by scrambled position
  std::array<std::uint8_t, 8> inverse;      // Q = P^-1: plain byte k is scrambled byte Q[k]
  std::array<unsigned, 8> inverse_rotation; // R[Q[k]] mod 8

  explicit Plan(const Digest& digest) {
    const auto tables = derive_scramble_tables(digest);
    const auto& keystream = tables.keystream;
    for (std::size_t c = 0; c < masks.size(); ++c) {
      const auto shift = static_cast<std::uint8_t>(c * 4);  // (base >> 3) mod 256 for base = 32 c
      for (std::size_t j = 0; j < 32; ++j) {
        const auto second = static_cast<std::uint8_t>((j >> 3) + keystream[(j + kF) % 32]);
        masks[c][j] = static_cast<std::uint8_t>(keystream[j] ^ static_cast<std::uint8_t>(shift + second));
      }
    }
    permutation = seed_permutation(tables.seeds);
    for (std::size_t j = 0; j < 8; ++j) rotation[j] = tables.rotations[j] % 8;
    for (std::size_t j = 0; j < 8; ++j) inverse[permutation[j]] = static_cast<std::uint8_t>(j);
    for (std::size_t k = 0; k < 8; ++k) inverse_rotation[k] = rotation[inverse[k]];
    make_vector_tables();
  }

  const std::uint8_t* chunk_mask(std::uint64_t base) const { return masks[(base >> 5) % masks.size()].data(); }

  // The same transform for 32 bytes at once: byte i of a 16-byte lane is picked from lane byte
  // ((i mod 16) - i mod 8) + P[i mod 8] (forward) or + Q[i mod 8] (inverse), and the rotation
  // of a byte v by r is the 16-bit product v * 2^r folded back onto its low byte.
  std::array<std::uint8_t, 32> pick{};
  std::array<std::uint8_t, 32> pick_back{};
  std::array<std::uint16_t, 16> multiply{};
  std::array<std::uint16_t, 16> multiply_back{};

  void make_vector_tables() {
    for (std::size_t i = 0; i < 32; ++i) {
      const std::size_t group = (i % 16) - (i % 8);
      pick[i] = static_cast<std::uint8_t>(group + permutation[i % 8]);
      pick_back[i] = static_cast<std::uint8_t>(group + inverse[i % 8]);
    }
    for (std::size_t i = 0; i < 16; ++i) {
      multiply[i] = static_cast<std::uint16_t>(1u << rotation[i % 8]);
      multiply_back[i] = static_cast<std::uint16_t>(1u << ((8 - inverse_rotation[i % 8]) % 8));
    }
  }
};

// The two directions of the transform, for the loops that serve both.
enum class Way { scramble, restore };

#if defined(__x86_64__)
// Whole 32-byte chunks from archive offset `base` (a multiple of 32) whose 8-byte groups are all
// whole, on processors with AVX2; the scalar loops below give the same bytes.
__attribute__((target("avx2"))) inline __m256i rotate_words(__m256i words, __m256i multiplier) {
  const __m256i product = _mm256_mullo_epi16(words, multiplier);
  return _mm256_and_si256(_mm256_or_si256(product, _mm256_srli_epi16(product, 8)), _mm256_set1_epi16(0x00FF));
}

__attribute__((target("avx2"))) inline __m256i rotate_bytes(__m256i v, __m256i multiplier) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packus_epi16(rotate_words(_mm256_unpacklo_epi8(v, zero), multiplier),
                             rotate_words(_mm256_unpackhi_epi8(v, zero), multiplier));
}

template <Way kWay>
__attribute__((target("avx2"))) void transform_chunks_avx2(const Plan& plan, std::uint64_t base, const std::uint8_t* in,
                                                             std::uint8_t* out, std::size_t chunks) {
  constexpr bool kForward = kWay == Way::scramble;
  const auto& pick_table = kForward ? plan.pick : plan.pick_back;
  const auto& multiply_table = kForward ? plan.multiply : plan.multiply_back;
  const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick_table.data()));
  const __m256i multiplier = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multiply_table.data()));
  for (std::size_t c = 0; c < chunks; ++c, base += 32) {
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.chunk_mask(base)));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * c));
    // Forward: mask, pick, rotate. Back: pick, rotate back, mask.
    const __m256i result = kForward ? rotate_bytes(_mm256_shuffle_epi8(_mm256_xor_si256(v, mask), pick), multiplier)
                                    : _mm256_xor_si256(rotate_bytes(_mm256_shuffle_epi8(v, pick), multiplier), mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * c), result);
  }
}
#endif

// Whether the AVX2 loops are used: when the processor has them, unless a test asks for the
// scalar loops.
bool& scalar_only() {
  static bool only = false;
  return only;
}

bool use_vector() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !scalar_only();
#else
  return false;
#endif
}

// How many whole 32-byte chunks from `at` the vector loop may take: those that end by `stop`
// and hold only whole 8-byte groups.
std::size_t vector_chunks(std::uint64_t at, std::uint64_t stop, std::uint64_t whole) {
  if (!use_vector()) return 0;
  const std::uint64_t end = std::min(stop, whole);
  return end > at ? static_cast<std::size_t>((end - at) / 32) : 0;
}

// Exclusive-or, then the block permutation (new byte j = old byte P[j]), then the rotation, for
// the n bytes at archive offset `at` (a multiple of 32) of an archive of `total` bytes: the
// blocks are the whole 8-byte groups from the archive's start, and its last total mod 8 bytes
// are only masked and rotated. `in` and `out` may be the same buffer: each block is read whole
// before it is written. Restoring is the inverse over the same kind of part: plain byte k of a
// block is scrambled byte Q[k] rotated back and unmasked, so each block is gathered as the
// forward transform gathers it.
template <Way kWay>
void transform_bytes(const Plan& plan, std::uint64_t at, std::uint64_t total, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t n) {
  constexpr bool kForward = kWay == Way::scramble;
  const std::uint64_t whole = total - total % 8;
  const std::uint64_t stop = at + n;
  std::uint64_t first = at;
#if defined(__x86_64__)
  if (const std::size_t chunks = vector_chunks(at, stop, whole); chunks != 0) {
    transform_chunks_avx2<kWay>(plan, at, in, out, chunks);
    first += 32 * std::uint64_t{chunks};
  }
#endif
  for (std::uint64_t base = first; base < stop; base += 32) {
    const std::uint8_t* mask = plan.chunk_mask(base);
    const std::uint64_t end = std::min(stop, base + 32);
    std::uint64_t pos = base;
    for (; pos + 8 <= end && pos < whole; pos += 8) {
      const std::uint8_t* m = mask + (pos - base);
      const std::uint8_t* src = in + (pos - at);
      std::uint8_t* dst = out + (pos - at);
      std::array<std::uint8_t, 8> x{};
      if constexpr (kForward) {
        for (std::size_t j = 0; j < 8; ++j) x[j] = static_cast<std::uint8_t>(src[j] ^ m[j]);
        for (std::size_t j = 0; j < 8; ++j) dst[j] = rotl(x[plan.permutation[j]], plan.rotation[j]);
      } else {
        for (std::size_t k = 0; k < 8; ++k) x[k] = rotr(src[plan.inverse[k]], plan.inverse_rotation[k]);
        for (std::size_t k = 0; k < 8; ++k) dst[k] = static_cast<std::uint8_t>(x[k] ^ m[k]);
      }
    }
    for (; pos < end; ++pos) {  // the last total mod 8 bytes stay in place
      const std::uint8_t v = in[pos - at];
      const unsigned r = plan.rotation[pos % 8];
      const std::uint8_t m = mask[pos - base];
      out[pos - at] = kForward ? rotl(static_cast<std::uint8_t>(v ^ m), r) : static_cast<std::uint8_t>(rotr(v, r) ^ m);
    }
  }
}

}  // namespace

ScrambleTables derive_scramble_tables(const std::array<std::uint8_t, 32>& d) {
  ScrambleTables t;
  for (unsigned i = 0; i < 32; ++i) {
    t.keystream[i] = static_cast<std::uint8_t>(kA * i + kB * d[i] + kC);
  }
  for (unsigned i = 0; i < 8; ++i) {
    t.seeds[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>((d[i] + d[i + 8]) * kM1) ^ d[i + 16]);
    t.rotations[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(d[i] + d[i + 24] * kM2) ^ kX);
  }
  return t;
}

std::array<std::uint8_t, 8> seed_permutation(const std::array<std::uint8_t, 8>& seeds) {
  std::array<std::uint8_t, 8> live{0, 1, 2, 3, 4, 5, 6, 7};
  std::array<std::uint8_t, 8> p{};
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t m = 8 - i;
    const std::size_t k = seeds[i] % m;
    p[i] = live[k];
    std::swap(live[k], live[m - 1]);
  }
  return p;
}

void scramble_archive_in_place(std::span<std::uint8_t> buffer) {
  const std::size_t n = buffer.size() - kFrameOverhead;
  std::uint8_t* body = buffer.data() + kBodyAt;
  const Digest digest = sha256({body, n});
  const Plan plan(digest);
  std::copy(kMagic.begin(), kMagic.end(), buffer.begin());
  buffer[kVersionAt] = kVersion;
  std::copy(digest.begin(), digest.end(), buffer.begin() + kDigestAt);
  transform_bytes<Way::scramble>(plan, 0, n, body, body, n);
  crypto::put_u32_le(body + n, crc32_of({body, n}));
}

std::vector<std::uint8_t> scramble_archive(std::span<const std::uint8_t> archive) {
  // Allocated once, at its final size; the archive is copied in and scrambled where it lies.
  std::vector<std::uint8_t> out;
  out.reserve(archive.size() + kFrameOverhead);
  out.resize(kBodyAt);
  out.insert(out.end(), archive.begin(), archive.end());
  out.resize(archive.size() + kFrameOverhead);
  scramble_archive_in_place(out);
  return out;
}

struct PieceScrambler::Tables {
  Plan plan;
};

PieceScrambler::PieceScrambler(const std::array<std::uint8_t, 32>& digest) : tables_(std::make_shared<Tables>(Tables{Plan(digest)})) {}

void PieceScrambler::scramble(std::uint64_t at, std::uint64_t total, std::span<std::uint8_t> bytes) const {
  transform_bytes<Way::scramble>(tables_->plan, at, total, bytes.data(), bytes.data(), bytes.size());
}

void PieceScrambler::unscramble(std::uint64_t at, std::uint64_t total, std::span<std::uint8_t> bytes) const {
  transform_bytes<Way::restore>(tables_->plan, at, total, bytes.data(), bytes.data(), bytes.size());
}

std::array<std::uint8_t, kBodyAt> frame_front(const std::array<std::uint8_t, 32>& digest) {
  std::array<std::uint8_t, kBodyAt> front{};
  std::copy(kMagic.begin(), kMagic.end(), front.begin());
  front[kVersionAt] = kVersion;
  std::copy(digest.begin(), digest.end(), front.begin() + kDigestAt);
  return front;
}

void use_scalar_loops_for_testing(bool scalar) { scalar_only() = scalar; }

std::uint32_t crc32_piece(std::span<const std::uint8_t> bytes) { return crc32_of(bytes); }

std::uint32_t crc32_more(std::uint32_t before, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(before, bytes.data(), bytes.size()));
}

std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

bool is_scrambled(std::span<const std::uint8_t> package) {
  return package.size() >= kMagic.size() && std::memcmp(package.data(), kMagic.data(), kMagic.size()) == 0;
}

std::expected<std::vector<std::uint8_t>, std::string> unscramble_archive(std::span<const std::uint8_t> package) {
  const std::size_t size = package.size();
  if (!is_scrambled(package)) {
    try {
      return std::vector<std::uint8_t>(package.begin(), package.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string(kOutOfMemory));
    }
  }
  if (size <= kFrameOverhead - 1) return std::unexpected("混淆包过短");
  if (package[kVersionAt] != kVersion) return std::unexpected(fmt::format("不支持的混淆版本: {}", package[kVersionAt]));
  const std::size_t n = size - kFrameOverhead;
  const auto body = package.subspan(kBodyAt, n);
  const std::uint32_t stored = crypto::get_u32_le(package.data() + size - kCrcSize);
  if (crc32_of(body) != stored) return std::unexpected("混淆包校验失败");
  Digest digest{};
  std::memcpy(digest.data(), package.data() + kDigestAt, digest.size());
  const Plan plan(digest);
  std::vector<std::uint8_t> out;
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
  transform_bytes<Way::restore>(plan, 0, n, body.data(), out.data(), n);
  if (sha256(out) != digest) return std::unexpected("混淆包校验失败");
  return out;
}

}  // namespace zemo_scramble
