#include "package/verify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"
#include "support/signed_fixture.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes kArchive = fixture::asar_bytes(R"({"files":{"a.txt":{"size":2,"offset":"0"}}})", "hi");

void put_u32_at(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t u32_at(const Bytes& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | bytes[offset + i];
  return v;
}

// The container with another manifest text in its manifest region, the region fields adjusted
// and everything else (signature, nonce, payload) kept.
Bytes with_manifest_text(const Bytes& container, std::string_view manifest) {
  const std::uint32_t old_length = u32_at(container, 172);
  Bytes out(container.begin(), container.begin() + 180);
  out.insert(out.end(), manifest.begin(), manifest.end());
  out.insert(out.end(), container.begin() + 180 + old_length, container.end());
  put_u32_at(out, 164, static_cast<std::uint32_t>(180 + manifest.size()));
  put_u32_at(out, 172, static_cast<std::uint32_t>(manifest.size()));
  return out;
}

Bytes with_manifest(const Bytes& container, const zemo_v2::SignatureInfo& manifest) {
  return with_manifest_text(container, *zemo_v2::serialize_signature_info(manifest));
}

Bytes signed_container(const zemo_v2::SignatureInfo& manifest, const support::TestCertificate& cert = {},
                       const Bytes& payload = kArchive) {
  auto container = zemo_v2::write_zemo_v2_with_nonce(payload, cert.app_name, cert.app_id,
                                                     support::sign_manifest(manifest, cert.seed), manifest, {});
  EXPECT_TRUE(container) << container.error();
  return container ? *container : Bytes{};
}

struct Verify : ::testing::Test {
  support::TempTree dir;
  std::string answer(const Bytes& bytes) {
    const fs::path path = dir.root() / "package.zemo";
    fixture::write_file(path, bytes);
    return answer_for(path);
  }
  // The failure's text, or "valid" (the answer's JSON form is the shell's).
  static std::string answer_for(const fs::path& path) {
    auto result = package::verify_zemo(path.string(), std::nullopt, std::nullopt);
    if (!result) return result.error();
    return result->valid ? "valid" : "not valid";
  }
};

TEST_F(Verify, AnswersWhatTheManifestSaysInTheFieldsTheSignatureDoesNotCover) {
  auto manifest = support::make_manifest(kArchive);
  const Bytes container = signed_container(manifest);
  manifest.signed_at = "1999-12-31T23:59:59Z";
  manifest.signer_id = "someone-else";
  manifest.signer_email.reset();
  manifest.request_id = "other-request";
  const fs::path path = dir.root() / "package.zemo";
  fixture::write_file(path, with_manifest(container, manifest));
  auto result = package::verify_zemo(path.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->valid);
  EXPECT_EQ(result->app_name, "Example");
  EXPECT_EQ(result->app_signature, "app.example");
  EXPECT_EQ(result->signed_at, "1999-12-31T23:59:59Z");
  EXPECT_EQ(result->signer_id, "someone-else");
  EXPECT_EQ(result->signer_email, std::nullopt);
  EXPECT_EQ(result->signature_record_id, "other-request");
}

TEST_F(Verify, AcceptsADigestInAnotherAcceptedForm) {
  auto manifest = support::make_manifest(kArchive);
  std::string upper = crypto::sha256_hex(kArchive);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest.file_hash = upper;
  EXPECT_EQ(answer(signed_container(manifest)), "valid");
}

struct Tamper {
  std::string check;
  Bytes bytes;
  std::string message;
};

TEST_F(Verify, RefusesEachBrokenCheckWithItsText) {
  const support::TestCertificate cert;
  const auto manifest = support::make_manifest(kArchive, cert);
  const Bytes good = signed_container(manifest);
  ASSERT_EQ(answer(good), "valid");

  auto changed = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  auto manifest_changed = [&](auto edit) {
    auto m = manifest;
    edit(m);
    return with_manifest(good, m);
  };
  std::array<std::uint8_t, 32> other_root{};
  other_root.fill(0x42);
  auto foreign = support::make_manifest(kArchive, cert, other_root);
  auto other_digest = support::make_manifest(fixture::asar_bytes(R"({"files":{}})"), cert);

  const std::vector<Tamper> cases = {
      {"header: short file", Bytes(good.begin(), good.begin() + 179), "ZEMO v2 文件过短"},
      {"header: unsigned package", zemo_scramble::scramble_archive(Bytes(200, 0)),
       "无效的 ZEMO Magic: [5A, 4D, 4F, 42, 49, 4E, 30, 32]"},
      {"header: version", changed([](Bytes& b) { b[8] = 3; }), "不支持的 ZEMO 版本: 3"},
      {"header: App Name length", changed([](Bytes& b) { b[51] = 32; }), "无效的 App Name 长度"},
      {"header: App Name encoding", changed([](Bytes& b) { b[20] = 0xFF; }), "无效的 App Name 编码"},
      {"header: App ID length", changed([](Bytes& b) { b[83] = 32; }), "无效的 App Signature 长度"},
      {"header: App ID encoding", changed([](Bytes& b) { b[52] = 0xC0; }), "无效的 App Signature 编码"},
      {"layout: header size", changed([](Bytes& b) { b[12] = 181; }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: flags", changed([](Bytes& b) { b[16] = 1; }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: trailing byte", changed([](Bytes& b) { b.push_back(0); }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: payload offset", changed([](Bytes& b) { put_u32_at(b, 164, u32_at(b, 164) + 1); }),
       std::string(zemo_v2::kLayoutInvalid)},
      {"layout: reserved word", changed([](Bytes& b) { b[86] = 1; }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: reserved dword", changed([](Bytes& b) { b[179] = 1; }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: algorithm", changed([](Bytes& b) { b[85] = 2; }), std::string(zemo_v2::kLayoutInvalid)},
      {"layout: zero signature", changed([](Bytes& b) { std::fill(b.begin() + 88, b.begin() + 152, 0); }),
       std::string(zemo_v2::kLayoutInvalid)},
      {"manifest: empty", with_manifest_text(good, ""),
       "解析签名信息失败: EOF while parsing a value at line 1 column 0"},
      {"manifest: missing field", with_manifest_text(good, "{}"),
       "解析签名信息失败: missing field `signatureVersion` at line 1 column 2"},
      {"manifest: not strict", manifest_changed([](auto& m) { m.main_exe = "Example"; }),
       std::string(zemo_v2::kManifestNotStrict)},
      {"manifest: another application", manifest_changed([](auto& m) { m.app_name = "Other"; }),
       std::string(zemo_v2::kHeaderManifestMismatch)},
      {"manifest: digest form", manifest_changed([](auto& m) { m.file_hash = "sha256:1234"; }), "无效的 SHA-256 哈希"},
      {"root: another issuer", signed_container(foreign, cert),
       "Tessaline 平台证书证明无效: certificate issuer does not match the Tessaline platform root"},
      {"root: attestation changed after signing",
       manifest_changed([](auto& m) { m.certificate_attestation.expires_at = "2099-01-01T00:00:00Z"; }),
       "Tessaline 平台证书证明无效: certificate platform attestation signature is invalid"},
      {"identity: main executable", manifest_changed([](auto& m) { m.main_exe = "Other.exe"; }),
       "certificate attestation identity does not match the selected certificate"},
      {"identity: certificate version", manifest_changed([](auto& m) { m.certificate_version = 7; }),
       "certificate attestation identity does not match the selected certificate"},
      {"signature: one header byte", changed([](Bytes& b) { b[100] ^= 0x01; }), "ZEMO Ed25519 签名无效"},
      {"signature: manifest field it covers",
       manifest_changed([](auto& m) { m.file_hash = "sha256:" + std::string(64, '0'); }), "ZEMO Ed25519 签名无效"},
      {"decrypt: payload byte", changed([](Bytes& b) { b[b.size() - 20] ^= 0x01; }),
       "AES-GCM 解密失败: authentication failed"},
      {"decrypt: nonce byte", changed([](Bytes& b) { b[152] ^= 0x01; }), "AES-GCM 解密失败: authentication failed"},
      {"digest: another archive signed", signed_container(other_digest, cert),
       "ZEMO 解密内容的 SHA-256 与签名清单不一致"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.bytes), c.message) << c.check;

  EXPECT_EQ(answer_for(dir.root() / "missing.zemo"), "读取 ZEMO 文件失败: No such file or directory");
  EXPECT_EQ(answer_for(dir.root()), "读取 ZEMO 文件失败: Is a directory");
}

// Positions of the value bytes of `key` in the compact manifest text (between its quotation marks).
std::pair<std::size_t, std::size_t> value_span(std::string_view manifest, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  const std::size_t start = manifest.find(marker) + marker.size();
  return {start, manifest.find('"', start)};
}

TEST_F(Verify, EveryFlippedByteFailsExceptTheOnesNothingLooksAt) {
  auto cert = support::TestCertificate{};
  cert.app_name = "App";
  cert.app_id = "id";
  const Bytes good = signed_container(support::make_manifest(kArchive, cert), cert);
  const std::string manifest(good.begin() + 180, good.begin() + 180 + u32_at(good, 172));

  // Never read: the padding of the App Name and App ID fields.
  std::vector<bool> unread(good.size(), false);
  for (std::size_t i = 20 + cert.app_name.size(); i < 51; ++i) unread[i] = true;
  for (std::size_t i = 52 + cert.app_id.size(); i < 83; ++i) unread[i] = true;
  // Read but not covered by the signature: the texts of signedAt, requestId, nonce, signerId and
  // signerEmail, and the key signerEmail (a renamed key is skipped, and the e-mail reads as absent).
  // Flipping the lowest bit keeps these bytes printable ASCII, so only they keep verifying.
  std::vector<bool> uncovered = unread;
  for (const auto* key : {"signedAt", "requestId", "nonce", "signerId", "signerEmail"}) {
    const auto [from, to] = value_span(manifest, key);
    for (std::size_t i = from; i < to; ++i) uncovered[180 + i] = true;
  }
  const std::size_t email_key = manifest.find("\"signerEmail\"") + 1;
  for (std::size_t i = email_key; i < email_key + 11; ++i) uncovered[180 + i] = true;

  struct Sweep {
    std::uint8_t mask;
    const std::vector<bool>* accepted;
  };
  for (const Sweep sweep : {Sweep{0xFF, &unread}, Sweep{0x01, &uncovered}}) {
    for (std::size_t i = 0; i < good.size(); ++i) {
      Bytes flipped = good;
      flipped[i] ^= sweep.mask;
      fixture::write_file(dir.root() / "package.zemo", flipped);
      const bool valid = package::verify_zemo((dir.root() / "package.zemo").string(), std::nullopt, std::nullopt).has_value();
      EXPECT_EQ(valid, (*sweep.accepted)[i]) << "byte " << i << " mask " << int(sweep.mask);
    }
  }
}

}  // namespace
