/*
 * Tests the scrambled archive frame in three ways: against a slow second writing of the transform,
 * against fixed bytes, and by undoing it. A frame is 8 bytes of magic, a version byte, the 32-byte
 * SHA-256 of the plain archive, the scrambled bytes from offset 41 and a 4-byte checksum, so it is
 * 45 bytes longer than its archive. The transform's tables are derived from that digest, which is
 * why unscrambling takes nothing but the frame. The reference gets its tables from the production
 * code, so a change in their derivation shows only where literal values are compared.
 */
#include "zemo_scramble/zemo_scramble.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "crypto/digests.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The standard fixes the sequence mt19937 produces, so a seed gives the same bytes on every
// platform and a failing length can be repeated. Each byte is the low 8 bits of one generator
// value.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// The scrambler written out step by step, one whole pass per step, as the format describes it,
// with the keystream index offset `f` as a parameter. The production code fuses the passes; the
// two must agree on every length.
Bytes reference_scramble(const Bytes& a, std::size_t f) {
  const auto digest = crypto::sha256(a);
  const auto t = zemo_scramble::derive_scramble_tables(digest);
  const auto p = zemo_scramble::seed_permutation(t.seeds);
  Bytes x = a;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The block number i >> 3 is added modulo 256, so it wraps every 2048 bytes: 2048 >> 3 is 256,
    // which counts as 0 again.
    const auto sum = static_cast<std::uint8_t>((i >> 3) + t.keystream[(i + f) % 32]);
    x[i] = static_cast<std::uint8_t>(x[i] ^ t.keystream[i % 32] ^ sum);
  }
  // Starting from a copy leaves a tail shorter than 8 bytes in its place: it is masked and rotated
  // but not permuted. Reading x while writing y keeps a byte that was already moved from being
  // read again.
  Bytes y = x;
  for (std::size_t b = 0; b + 8 <= y.size(); b += 8) {
    for (std::size_t j = 0; j < 8; ++j) y[b + j] = x[b + p[j]];
  }
  for (std::size_t i = 0; i < y.size(); ++i) {
    const unsigned r = t.rotations[i % 8] % 8;
    // With r = 0 the right shift is (8 - 0) % 8 = 0 too, so the byte is ORed with itself and stays
    // unchanged.
    y[i] = static_cast<std::uint8_t>((y[i] << r) | (y[i] >> ((8 - r) % 8)));
  }
  return y;
}

// Needs a whole frame of at least 45 bytes; for exactly 45 the two iterators meet and the part is
// empty.
Bytes scrambled_part(const Bytes& frame) { return Bytes(frame.begin() + 41, frame.end() - 4); }

TEST(Scramble, EmptyArchiveIsTheBareFrame) {
  const auto frame = zemo_scramble::scramble_archive({});
  ASSERT_EQ(frame.size(), 45u);
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 8), "ZMOBIN02");
  EXPECT_EQ(frame[8], 2);
  EXPECT_EQ(crypto::hex_lower({frame.data() + 9, 32}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The checksum of an empty scrambled part is 0 although 41 non-trivial bytes precede it, so the
  // header is not covered by it.
  EXPECT_EQ(Bytes(frame.end() - 4, frame.end()), Bytes(4, 0));
  auto back = zemo_scramble::unscramble_archive(frame);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->empty());
}

TEST(Scramble, FrameHoldsDigestAndCrcOfScrambledBytes) {
  const Bytes archive = bytes_of("hello, scrambled world");
  const auto frame = zemo_scramble::scramble_archive(archive);
  ASSERT_EQ(frame.size(), archive.size() + 45);
  EXPECT_EQ(crypto::hex_lower({frame.data() + 9, 32}), crypto::sha256_hex(archive));
  EXPECT_NE(Bytes(frame.begin() + 41, frame.end() - 4), archive);
}

TEST(Scramble, AgreesWithTheStepByStepDescriptionOnEveryLength) {
  // The index offset is one of the private constants: exactly one value of it must explain a
  // probe, and that same value must then explain every other length.
  const Bytes probe = random_bytes(96, 1);
  std::vector<std::size_t> offsets;
  for (std::size_t f = 0; f < 32; ++f) {
    if (reference_scramble(probe, f) == scrambled_part(zemo_scramble::scramble_archive(probe))) offsets.push_back(f);
  }
  // No match would mean the transform differs from the reference; several would mean the probe
  // cannot tell offsets apart, and offsets[0] below would be an arbitrary pick.
  ASSERT_EQ(offsets.size(), 1u);
  // The lengths sit around the 8-byte block and the 32-byte keystream period; 4099 also passes the
  // wrap of the block number at 2048 and 4096 and ends in a tail of 3.
  for (std::size_t n : {0, 1, 7, 8, 9, 13, 15, 16, 31, 32, 33, 63, 64, 65, 100, 257, 1000, 4099}) {
    const Bytes archive = random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(scrambled_part(zemo_scramble::scramble_archive(archive)), reference_scramble(archive, offsets[0]))
        << "length " << n;
  }
}

// Where the processor has vector instructions the transform runs 32 bytes at a time; the
// portable loops must give the same bytes both ways, on lengths past the 64 chunk masks (2 KiB)
// and on parts that start inside the archive.
TEST(Scramble, PortableAndVectorLoopsAgree) {
  const Bytes archive = random_bytes(5000, 3);
  std::array<std::uint8_t, 32> digest{};
  // The scrambler takes the digest as given, so any fixed value will do; it need not be the digest
  // of the archive.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const zemo_scramble::PieceScrambler scrambler(digest);
  struct Part {
    std::size_t at, length, total;
  };
  // Each part starts at a multiple of 32. {64, 2083, 2147} runs to the end of its archive and has
  // a tail of 2147 % 8 = 3 bytes, {2048, 96, 5000} lies inside and starts where the block number
  // wraps, and {32, 31, 63} is shorter than one 32-byte step.
  for (const Part& part : {Part{0, 5000, 5000}, Part{0, 4099, 4099}, Part{64, 2083, 2147}, Part{2048, 96, 5000},
                           Part{4064, 936, 5000}, Part{32, 31, 63}}) {
    Bytes out[2];
    Bytes back[2];
    for (int scalar = 0; scalar < 2; ++scalar) {
      zemo_scramble::use_scalar_loops_for_testing(scalar == 1);
      out[scalar] = Bytes(archive.begin() + static_cast<std::ptrdiff_t>(part.at),
                          archive.begin() + static_cast<std::ptrdiff_t>(part.at + part.length));
      scrambler.scramble(part.at, part.total, out[scalar]);
      back[scalar] = out[scalar];
      scrambler.unscramble(part.at, part.total, back[scalar]);
    }
    // The last pass leaves the scalar loops switched on, and the switch is not tied to this
    // scrambler, so it is put back before anything else runs.
    zemo_scramble::use_scalar_loops_for_testing(false);
    EXPECT_EQ(out[0], out[1]) << "part at " << part.at << " of " << part.length;
    EXPECT_EQ(back[0], back[1]) << "part at " << part.at << " of " << part.length;
    // Two loops with the same mistake would still agree with each other, so the result is also
    // compared with the original bytes.
    EXPECT_EQ(back[0], Bytes(archive.begin() + static_cast<std::ptrdiff_t>(part.at),
                             archive.begin() + static_cast<std::ptrdiff_t>(part.at + part.length)));
  }
}

TEST(Scramble, RoundTripsEveryLength) {
  for (std::size_t n = 0; n <= 300; ++n) {
    const Bytes archive = random_bytes(n, static_cast<unsigned>(1000 + n));
    auto back = zemo_scramble::unscramble_archive(zemo_scramble::scramble_archive(archive));
    ASSERT_TRUE(back) << "length " << n << ": " << back.error();
    ASSERT_EQ(*back, archive) << "length " << n;
  }
  // 1 MiB + 5 is far past the lengths above and again leaves an unpermuted tail, here of 5 bytes.
  const Bytes big = random_bytes((1u << 20) + 5, 7);
  auto back = zemo_scramble::unscramble_archive(zemo_scramble::scramble_archive(big));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);
}

TEST(Scramble, InPlaceFrameEqualsTheCopiedOne) {
  for (std::size_t n : {0, 5, 8, 13, 64, 1001}) {
    const Bytes archive = random_bytes(n, static_cast<unsigned>(77 + n));
    // The 0xAA filling makes a header or checksum byte that the call fails to write show up as a
    // difference. The caller's part is to leave 41 bytes free before the archive and 4 after it.
    Bytes buffer(n + 45, 0xAA);
    std::copy(archive.begin(), archive.end(), buffer.begin() + 41);
    zemo_scramble::scramble_archive_in_place(buffer);
    EXPECT_EQ(buffer, zemo_scramble::scramble_archive(archive)) << "length " << n;
  }
}

// Packages already written must stay readable: this frame pins the seven constants.
TEST(Scramble, KnownFrameStaysReadable) {
  const Bytes archive = bytes_of("ZEMO package!");  // 13 bytes: one permuted block and a tail of 5
  const auto frame = zemo_scramble::scramble_archive(archive);
  EXPECT_EQ(crypto::hex_lower({frame.data() + 41, 13}), "db701cb4650b981bad890a8b73");
  EXPECT_EQ(crypto::hex_lower({frame.data() + 54, 4}), "044344bc");
}

struct PermutationCase {
  std::array<std::uint8_t, 8> seeds;
  std::array<std::uint8_t, 8> permutation;
};

// Each seed is taken modulo the number of live entries, and the last live entry fills the gap.
// With seeds of 7: 7 % 8 picks 7, then 7 % 7 = 0 picks 0 and 6 moves to the front, then 7 % 6 = 1
// picks 1, and so on to {7, 0, 1, 2, 3, 5, 4, 6}.
TEST(SeedPermutation, SwapsThePickWithTheLastLiveEntry) {
  const PermutationCase cases[] = {
      // Always picking position 0: removing in order would give 0..7; swapping gives this.
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 7, 6, 5, 4, 3, 2, 1}},
      {{7, 7, 7, 7, 7, 7, 7, 7}, {7, 0, 1, 2, 3, 5, 4, 6}},
      {{255, 255, 255, 255, 255, 255, 255, 255}, {7, 3, 6, 0, 5, 4, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(zemo_scramble::seed_permutation(c.seeds), c.permutation);
}

// Input without the full 8-byte magic is handed back as a success, not an error, so a caller can
// pass plain archives through. That includes empty input, a magic cut to 7 bytes and one that
// differs in its last digit.
TEST(Unscramble, ReturnsInputWithoutMagicUnchanged) {
  const Bytes inputs[] = {{}, bytes_of("Z"), bytes_of("ZMOBIN0"), bytes_of("ZMOBIN03xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
                          Bytes{4, 0, 0, 0, 20, 0, 0, 0, 16, 0, 0, 0, 12, 0, 0, 0}};
  for (const auto& input : inputs) {
    auto out = zemo_scramble::unscramble_archive(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, input);
  }
}

struct DamageCase {
  const char* label;
  std::size_t length;  // truncate the frame to this many bytes (0: keep)
  std::size_t flip_at; // flip the low bit of this byte (SIZE_MAX: none)
  std::uint8_t version;
  const char* message;
};

TEST(Unscramble, RefusesDamagedFrames) {
  const Bytes archive = random_bytes(40, 3);
  const auto good = zemo_scramble::scramble_archive(archive);  // 85 bytes
  const std::size_t none = SIZE_MAX;
  // In the 85-byte frame the digest is bytes 9 to 40, the scrambled part 41 to 80 and the checksum
  // 81 to 84. The case with version 3 and a flipped byte shows that the version is tested before
  // the checksum. Damage to any of the three regions gives one and the same text.
  const DamageCase cases[] = {
      {"magic_and_44_bytes", 44, none, 2, "混淆包过短"},
      {"magic_only", 8, none, 2, "混淆包过短"},
      {"version_3_even_with_bad_crc", 0, 50, 3, "不支持的混淆版本: 3"},
      {"version_0", 0, none, 0, "不支持的混淆版本: 0"},
      {"bit_in_scrambled_bytes", 0, 41, 2, "混淆包校验失败"},
      {"bit_in_last_scrambled_byte", 0, 80, 2, "混淆包校验失败"},
      {"bit_in_crc", 0, 84, 2, "混淆包校验失败"},
      {"bit_in_digest", 0, 9, 2, "混淆包校验失败"},
      {"bit_in_digest_end", 0, 40, 2, "混淆包校验失败"},
  };
  for (const auto& c : cases) {
    Bytes frame = good;
    if (c.length != 0) frame.resize(c.length);
    if (c.flip_at != none) frame[c.flip_at] ^= 1;
    frame[8] = c.version;
    auto out = zemo_scramble::unscramble_archive(frame);
    ASSERT_FALSE(out) << c.label;
    EXPECT_EQ(out.error(), c.message) << c.label;
  }
}

// At 45 bytes this is the other side of the length limit from the 44-byte case above.
TEST(Unscramble, AcceptsTheShortestFrame) {
  auto out = zemo_scramble::unscramble_archive(zemo_scramble::scramble_archive({}));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

}  // namespace
