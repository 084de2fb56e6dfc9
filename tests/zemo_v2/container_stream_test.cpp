// The container writer and reader that work piece by piece against the whole-buffer forms: the
// same bytes, the same digests, the same texts, and a clear failure when the payload's length
// is not the one announced.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digests.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes payload_of(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
  return b;
}

// Delivers the bytes in order, at most `step` at a time per call when set (a short read that is
// not the end), else filling each request.
zemo_v2::ReadNext reader_of(const Bytes& bytes, std::size_t& at) {
  return [&bytes, &at](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(into.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return n;
  };
}

struct Written {
  std::expected<crypto::Sha256, std::string> digest;
  Bytes out;
};

Written stream_write(const Bytes& payload, std::uint64_t announced, const zemo_v2::SignatureInfo& manifest,
                     const support::TestCertificate& cert = {}) {
  std::size_t at = 0;
  Written w;
  auto signature = support::sign_manifest(manifest, cert.seed);
  const crypto::Nonce nonce{};
  w.digest = zemo_v2::write_zemo_v2_streaming(
      announced, reader_of(payload, at), cert.app_name, cert.app_id, signature, manifest,
      [&w](crypto::ByteView b) -> std::expected<void, std::string> {
        w.out.insert(w.out.end(), b.begin(), b.end());
        return {};
      },
      &nonce);
  return w;
}

TEST(ContainerStream, WritesTheBytesOfTheWholeBufferWriterAndReadsThemBack) {
  // Around the writer's 1 MiB reads and 256 KiB parts, and around the tag.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                 (std::size_t{256} << 10) - 1, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                                 (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    const Bytes payload = payload_of(size);
    const auto manifest = support::make_manifest(payload);
    auto whole = support::make_signed_container(payload);
    ASSERT_TRUE(whole) << whole.error();
    auto streamed = stream_write(payload, payload.size(), manifest);
    ASSERT_TRUE(streamed.digest) << streamed.digest.error();
    EXPECT_EQ(*streamed.digest, crypto::sha256(payload));
    EXPECT_TRUE(streamed.out == *whole);

    // Reading back from the front and the length alone gives what the whole-file reader gives.
    const std::size_t manifest_end = 180 + crypto::get_u32_le(whole->data() + 172);
    auto from_head = zemo_v2::read_signature_manifest_head(crypto::ByteView(*whole).first(manifest_end), whole->size());
    auto from_whole = zemo_v2::read_signature_manifest(*whole);
    ASSERT_TRUE(from_head && from_whole);
    EXPECT_EQ(*from_head, *from_whole);

    auto header = zemo_v2::parse_zemo_v2_header(*whole);
    ASSERT_TRUE(header);
    std::size_t at = manifest_end;
    auto digest = zemo_v2::digest_zemo_v2_payload(*header, reader_of(*whole, at));
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, crypto::sha256(payload));
  }
}

TEST(ContainerStream, RefusesWhatTheWholeBufferWriterRefusesWithItsTextAndWritesNothing) {
  const Bytes payload = payload_of(100);
  auto manifest = support::make_manifest(payload);
  manifest.request_id.clear();
  auto streamed = stream_write(payload, payload.size(), manifest);
  ASSERT_FALSE(streamed.digest);
  EXPECT_EQ(streamed.digest.error(), "服务器返回了不完整的严格签名清单");
  EXPECT_TRUE(streamed.out.empty());

  // A main executable the readers refuse: the writer would not hand that container out either.
  manifest = support::make_manifest(payload);
  manifest.main_exe = "App";
  auto strict = stream_write(payload, payload.size(), manifest);
  auto whole = zemo_v2::write_zemo_v2_with_nonce(payload, manifest.app_name, manifest.app_id,
                                                 support::sign_manifest(manifest, {}), manifest, {});
  ASSERT_FALSE(strict.digest);
  ASSERT_FALSE(whole);
  EXPECT_EQ(strict.digest.error(), whole.error());
  EXPECT_TRUE(strict.out.empty());
}

TEST(ContainerStream, APayloadOfAnotherLengthThanAnnouncedFails) {
  const Bytes payload = payload_of((std::size_t{1} << 20) + 7);
  const auto manifest = support::make_manifest(payload);
  for (const std::uint64_t announced : {std::uint64_t{payload.size() - 1}, std::uint64_t{payload.size() + 1},
                                        std::uint64_t{0}}) {
    SCOPED_TRACE(announced);
    auto streamed = stream_write(payload, announced, manifest);
    ASSERT_FALSE(streamed.digest);
    EXPECT_EQ(streamed.digest.error(), zemo_v2::kPayloadChanged);
  }
}

TEST(ContainerStream, TheDigestComesOnlyAfterTheTagAuthenticated) {
  const Bytes payload = payload_of((std::size_t{1} << 20) + 3);
  auto container = support::make_signed_container(payload);
  ASSERT_TRUE(container);
  auto header = zemo_v2::parse_zemo_v2_header(*container);
  ASSERT_TRUE(header);
  const std::size_t payload_at = header->payload_offset;
  struct Case {
    const char* name;
    std::size_t flip;  // offset of a flipped byte, 0 for none
    std::ptrdiff_t length_change;
    std::string text;
  };
  const std::string auth = "AES-GCM 解密失败: authentication failed";
  const std::string layout(zemo_v2::kLayoutInvalid);
  const std::vector<Case> cases{
      {"first payload byte", payload_at, 0, auth},
      {"last ciphertext byte", container->size() - 17, 0, auth},
      {"tag byte", container->size() - 1, 0, auth},
      {"one byte missing at the end", 0, -1, layout},
      {"one byte more at the end", 0, 1, layout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = *container;
    if (c.flip) file[c.flip] ^= 0x01;
    if (c.length_change < 0) file.pop_back();
    if (c.length_change > 0) file.push_back(0);
    std::size_t at = payload_at;
    auto digest = zemo_v2::digest_zemo_v2_payload(*header, reader_of(file, at));
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), c.text);
  }
  // A payload region shorter than a tag authenticates nothing, as decryption of the whole says.
  zemo_v2::ZemoV2Header short_header = *header;
  short_header.payload_length = 5;
  Bytes five(5, 0);
  std::size_t at = 0;
  auto digest = zemo_v2::digest_zemo_v2_payload(short_header, reader_of(five, at));
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), auth);
}

}  // namespace
