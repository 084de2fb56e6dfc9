// Writing the signed container from a payload read a second time: the file is the container the
// whole-buffer writer makes, and a payload that changed since the store signed its digest (in
// length or in content) fails clearly and leaves no file, the earlier one kept.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_read.h"
#include "store/signing_run.h"
#include "support/signed_fixture.h"
#include "support/temp_tree.h"
#include "zemo_v2/container.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Drives store::write_signed_container with payloads that do or do not match what was signed.
// Signing makes the certificate, manifest and signature for one payload, and write_from then hands
// the writer possibly different bytes through a read callback, so the signed, announced and
// delivered payloads can be varied apart. The refusal tests look at the directory as well as the
// error text, because a leftover temporary file would not show in the result.
Bytes payload_of(std::size_t size, std::uint8_t salt = 0) {
  Bytes b(size);
  // 131 is odd, so the low byte takes 256 different values before it repeats: 0, 131, 6, 137 and
  // so on. A single dropped or shifted byte therefore shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + salt);
  return b;
}

struct Signing {
  support::TestCertificate cert;
  store::CertificateData certificate;
  store::SignedReply reply;
  explicit Signing(const Bytes& signed_payload) {
    certificate.certificate_id = cert.certificate_id;
    certificate.app_id = cert.app_id;
    certificate.app_name = cert.app_name;
    reply.manifest = support::make_manifest(signed_payload, cert);
    reply.signature = support::sign_manifest(reply.manifest, cert.seed);
  }
};

std::expected<void, std::string> write_from(const fs::path& output, std::uint64_t announced, const Bytes& delivered,
                                            const Signing& s) {
  std::size_t at = 0;
  auto read = [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
    // Takes no more than what is left, so at cannot pass the end and the subtraction cannot wrap;
    // once all is delivered the callback returns 0.
    const std::size_t n = std::min(into.size(), delivered.size() - at);
    std::copy_n(delivered.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return n;
  };
  return store::write_signed_container(output, announced, read, s.certificate, s.reply, "写入文件失败: {}");
}

TEST(SignedContainerWrite, TheFileHoldsTheContainerAndDecryptsToThePayload) {
  support::TempTree tree;
  const Bytes payload = payload_of((std::size_t{2} << 20) + 9);
  const Signing s(payload);
  const fs::path output = tree / "out/app.zemo";
  ASSERT_TRUE(store::write_signed_container(output, payload, s.certificate, s.reply, "写入文件失败: {}"));
  auto file = platform::read_regular_file(output);
  ASSERT_TRUE(file);
  ASSERT_TRUE(zemo_v2::read_signature_manifest(*file));
  auto plain = zemo_v2::decrypt_zemo_v2_payload(*file);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(*plain == payload);
}

TEST(SignedContainerWrite, APayloadThatChangedSinceItWasSignedLeavesNoFile) {
  const Bytes signed_payload = payload_of((std::size_t{1} << 20) + 5);
  const Bytes shorter(signed_payload.begin(), signed_payload.end() - 1);
  Bytes longer = signed_payload;
  longer.push_back(7);
  Bytes altered = signed_payload;
  altered[altered.size() / 2] ^= 0x40;
  struct Case {
    const char* name;
    const Bytes& delivered;
  };
  const Case cases[] = {{"shrank", shorter}, {"grew", longer}, {"same length, other bytes", altered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempTree tree;
    const fs::path output = tree.write("app.zemo", "earlier");
    const Signing s(signed_payload);
    // The announced length stays that of the signed payload: 1048581 bytes, against 1048580,
    // 1048582 and 1048581 delivered, so the last case can be told only from its content.
    auto written = write_from(output, signed_payload.size(), c.delivered, s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "构建 ZEMO v2 失败: 载荷在写入期间被修改");
    EXPECT_EQ(support::read_text_file(output), "earlier");
    // The listing would also show a temporary file left beside the output.
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"app.zemo"});
  }
}

TEST(SignedContainerWrite, AContainerTheWriterRefusesCreatesNoFile) {
  support::TempTree tree;
  const Bytes payload = payload_of(64);
  Signing s(payload);
  // Cleared after signing, and the payload is delivered unchanged, so the refusal comes from the
  // manifest alone.
  s.reply.manifest.request_id.clear();
  auto written = write_from(tree / "app.zemo", payload.size(), payload, s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "构建 ZEMO v2 失败: 服务器返回了不完整的严格签名清单");
  EXPECT_TRUE(support::names_in(tree.root()).empty());
}

}  // namespace
