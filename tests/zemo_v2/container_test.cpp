/*
 * Checks the container byte by byte: what the writer lays down, what the readers refuse and with
 * which text, and the message the package signature is made over. Most tests take one good
 * container from the fixture, change a few bytes at fixed offsets and look at the answer, so the
 * offsets here are a second statement of the format. Reading goes in stages, header parse, layout
 * check, then manifest or payload, and a changed file must pass the earlier stages to reach the
 * rule it is meant for. The golden tests tie the same steps to files made by a separate
 * implementation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/big_span.h"
#include "crypto/base64.h"
#include "crypto/digests.h"
#include "crypto/payload_cipher.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

using crypto::Bytes;
using crypto::as_bytes;
using crypto::hex_lower;

// A fixed nonce makes the containers of these tests the same on every run; only the test of fresh
// nonces lets the writer choose.
const crypto::Nonce kNonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

Bytes archive_bytes() {
  const std::string_view text = "an archive, as far as the container cares";
  return {text.begin(), text.end()};
}

// A file that cannot be opened gives an empty result rather than an error, so callers have to
// notice emptiness themselves.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stores the low byte first, so 180 becomes B4 00 00 00. There is no bounds check: at + 4 must not
// pass the end.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  // Bytes promote to signed int, so the top one is cast first: a value of 0x80 or more shifted
  // left by 24 would not fit an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A container from a fixture certificate, written by our writer.
Bytes valid_container() { return support::make_signed_container(archive_bytes(), {}, kNonce).value(); }

// A function that answers a copy of `file` with one change made to it (`file` must outlive it).
auto changer(const Bytes& file) {
  // Each call starts again from the unchanged file, so the changes of a table of cases do not add
  // up.
  return [&file](const std::function<void(Bytes&)>& change) {
    auto b = file;
    change(b);
    return b;
  };
}

// The same container with its manifest region replaced, region fields adjusted (no writer checks).
Bytes with_manifest(const Bytes& container, std::string_view manifest) {
  // Must be read from the old header, since it marks where the payload starts in the source. The
  // payload is copied whole, so its length at 168 stays right, while the offset at 164 and the
  // manifest length at 172 are rewritten. An empty manifest gives offset 180 and length 0. The
  // signature is left as it was and need not match the new manifest.
  const std::uint32_t old_length = get_u32(container, 172);
  Bytes out;
  out.reserve(container.size() - old_length + manifest.size());
  out.insert(out.end(), container.begin(), container.begin() + 180);
  out.insert(out.end(), manifest.begin(), manifest.end());
  out.insert(out.end(), container.begin() + 180 + old_length, container.end());
  put_u32(out, 164, static_cast<std::uint32_t>(180 + manifest.size()));
  put_u32(out, 172, static_cast<std::uint32_t>(manifest.size()));
  return out;
}

// Relies on the manifest starting right after the 180-byte header and takes only its length from
// the file.
std::string manifest_text(const Bytes& container) {
  return std::string(container.begin() + 180, container.begin() + 180 + get_u32(container, 172));
}

// Replaces the first match only. The attestation nested in the manifest repeats keys such as
// mainExe and appId, so the patterns below include a neighbouring field or brace to hit the outer
// one.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const auto at = s.find(from);
  // Without this a change in the serialized text would leave the manifest untouched and the case
  // would test a valid container.
  if (at == std::string::npos) throw std::invalid_argument("fixture text not found");
  return s.replace(at, from.size(), to);
}

// ---- golden container made by tests/golden/make_signed_container.js (Node's crypto) ----

struct Golden {
  Bytes container;
  // Holds the inputs of the golden container and also its intermediate results, such as the signed
  // message and the payload key.
  nlohmann::json inputs;
};

Golden golden() {
  const std::string dir = std::string(BRISOLET_SOURCE_ROOT) + "/tests/golden/";
  Golden g;
  g.container = read_file(dir + "signed_container.zemo");
  std::ifstream in(dir + "signed_container.json");
  // If the file is missing the parse throws, which fails the test that asked for it.
  g.inputs = nlohmann::json::parse(in);
  return g;
}

// The signature and nonce come from the inputs, so nothing in the writer's result is left to
// chance and the whole file can be compared.
TEST(GoldenContainer, OurWriterGivesTheSameBytes) {
  const auto g = golden();
  ASSERT_FALSE(g.container.empty());
  const auto& in = g.inputs;
  const auto archive = crypto::decode_base64(in["archiveBase64"].get<std::string>()).value();
  const auto manifest = zemo_v2::parse_signature_info(in["manifestJson"].get<std::string>()).value();
  const auto signature = crypto::decode_hex(in["packageSignatureHex"].get<std::string>()).value();
  const auto nonce = crypto::decode_hex(in["nonceHex"].get<std::string>()).value();
  // Both sizes must hold before the next lines: the span below always covers 64 bytes, and the
  // copy would run past a 12-byte nonce if given more.
  ASSERT_EQ(signature.size(), 64u);
  ASSERT_EQ(nonce.size(), 12u);
  crypto::Nonce n{};
  std::copy(nonce.begin(), nonce.end(), n.begin());
  const std::span<const std::uint8_t, 64> sig(signature.data(), 64);

  // The pieces, one by one, so that a difference names its step.
  EXPECT_EQ(nlohmann::json(hex_lower(crypto::build_certificate_message(manifest.certificate_attestation).value())),
            in["attestationMessageHex"]);
  EXPECT_EQ(nlohmann::json(hex_lower(zemo_v2::build_signature_message(manifest.certificate_id, manifest.app_id,
                                                                      manifest.app_name, manifest.main_exe,
                                                                      manifest.file_hash, manifest.certificate_attestation)
                                         .value())),
            in["signedMessageHex"]);
  // The payload key depends on the package signature and the App ID, so changing either in a
  // header makes its payload undecryptable.
  EXPECT_EQ(nlohmann::json(hex_lower(crypto::derive_payload_key(sig, manifest.app_id).value())), in["payloadKeyHex"]);
  // The text is parsed and written out again, so this pins field order and formatting as well as
  // values.
  EXPECT_EQ(nlohmann::json(zemo_v2::serialize_signature_info(manifest).value()), in["manifestJson"]);

  auto written = zemo_v2::write_zemo_v2_with_nonce(archive, in["appName"].get<std::string>(),
                                                   in["appId"].get<std::string>(), sig, manifest, n);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, g.container);
}

TEST(GoldenContainer, OurReadersAcceptIt) {
  const auto g = golden();
  const auto& in = g.inputs;
  auto header = zemo_v2::parse_zemo_v2_header(g.container);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(nlohmann::json(header->app_name), in["appName"]);
  EXPECT_EQ(nlohmann::json(header->app_id), in["appId"]);
  auto manifest = zemo_v2::read_signature_manifest(g.container);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, zemo_v2::parse_signature_info(in["manifestJson"].get<std::string>()).value());
  auto plain = zemo_v2::decrypt_zemo_v2_payload(g.container);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(nlohmann::json(crypto::encode_base64(*plain)), in["archiveBase64"]);

  // The whole chain offline verification runs: root, identity, package signature, digest.
  auto key = crypto::verify_certificate_attestation(manifest->certificate_attestation);
  ASSERT_TRUE(key) << key.error();
  const auto& a = manifest->certificate_attestation;
  // The attestation's own public key is passed in, so only the certificate id and version, App ID,
  // App Name and executable can differ here.
  EXPECT_TRUE(crypto::check_attestation_identity(a, {manifest->certificate_id, manifest->certificate_version,
                                                     a.public_key, manifest->app_id, manifest->app_name,
                                                     manifest->main_exe}));
  auto message = zemo_v2::build_signature_message(manifest->certificate_id, manifest->app_id, manifest->app_name,
                                                  manifest->main_exe, manifest->file_hash, a);
  ASSERT_TRUE(message);
  // The key is the one the attestation check returned, and the signature comes from the header,
  // not from the manifest. This is what links the package to the certificate.
  EXPECT_TRUE(crypto::verify_ed25519(*key, *message, header->signature));
  // The manifest's digest is that of the decrypted archive, not of the stored ciphertext.
  // Normalizing brings it to lower case with the sha256: prefix, the form built on the left.
  EXPECT_EQ("sha256:" + crypto::sha256_hex(*plain), crypto::normalize_sha256_hash(manifest->file_hash).value());
}

// ---- writer ----

TEST(ContainerWriter, InputChecksInOrder) {
  // Limits count bytes, not characters: 11 Chinese characters take 33 bytes of UTF-8 and are
  // refused, since each name field holds 31 bytes before its length byte. Digest case and prefix
  // are free, but the digest must be complete.
  struct Case {
    const char* name;
    std::string app_name;  // App Name of the certificate, the manifest and the header
    std::function<void(zemo_v2::SignatureInfo&)> change;
    // Compared as a prefix, because the serializer's message for a name that is not UTF-8 goes on
    // with details not fixed here.
    std::string error;  // empty: written
  } cases[] = {
      {"31-byte name", std::string(31, 'n'), [](auto&) {}, ""},
      {"32-byte name", std::string(32, 'n'), [](auto&) {}, "应用名称超过 ZEMO v2 的 31 字节限制"},
      {"11 Chinese characters (33 bytes)", "一二三四五六七八九十百", [](auto&) {}, "应用名称超过 ZEMO v2 的 31 字节限制"},
      {"32-byte App ID", "App", [](auto& m) { m.app_id = std::string(32, 'i'); }, "App ID 超过 ZEMO v2 的 31 字节限制"},
      {"signature version 2", "App", [](auto& m) { m.signature_version = 2; }, "服务器返回了不完整的严格签名清单"},
      {"empty certificate id", "App", [](auto& m) { m.certificate_id.clear(); }, "服务器返回了不完整的严格签名清单"},
      {"certificate version 0", "App", [](auto& m) { m.certificate_version = 0; }, "服务器返回了不完整的严格签名清单"},
      {"empty request id", "App", [](auto& m) { m.request_id.clear(); }, "服务器返回了不完整的严格签名清单"},
      {"empty main executable", "App", [](auto& m) { m.main_exe.clear(); }, "服务器返回了不完整的严格签名清单"},
      {"manifest names another application", "App", [](auto& m) { m.app_name = "Other"; }, "签名清单与 ZEMO 应用标识不一致"},
      {"attestation of another executable", "App", [](auto& m) { m.certificate_attestation.main_exe = "Other.exe"; },
       "certificate attestation identity does not match the selected certificate"},
      {"attestation of another certificate version", "App",
       [](auto& m) { m.certificate_attestation.certificate_version = 9; },
       "certificate attestation identity does not match the selected certificate"},
      {"malformed digest", "App", [](auto& m) { m.file_hash = "sha256:abc"; }, "无效的 SHA-256 哈希"},
      {"upper-case bare digest", "App",
       [](auto& m) {
         // The cast to unsigned char is needed since toupper is undefined for negative values.
         for (auto& c : m.file_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // Drops the 7 characters of the prefix, upper-cased along with the rest by then, and
         // leaves the 64 digits.
         m.file_hash = m.file_hash.substr(7);
       },
       ""},
      // The readers' strictness, checked before the writer returns: the texts are theirs.
      {"main executable without .exe", "App",
       [](auto& m) { m.main_exe = m.certificate_attestation.main_exe = "App"; }, "ZEMO 缺少严格签名清单"},
      {"main executable with a slash", "App",
       [](auto& m) { m.main_exe = m.certificate_attestation.main_exe = "bin/App.exe"; }, "ZEMO 缺少严格签名清单"},
      {"upper-case .EXE", "App", [](auto& m) { m.main_exe = m.certificate_attestation.main_exe = "APP.EXE"; }, ""},
      {"empty App Name", "", [](auto&) {}, "ZEMO 缺少严格签名清单"},
      {"name that is not UTF-8", "\xff", [](auto&) {}, "序列化签名信息失败: "},
  };
  for (const auto& c : cases) {
    support::TestCertificate cert;
    cert.app_name = c.app_name;
    auto manifest = support::make_manifest(archive_bytes(), cert);
    c.change(manifest);
    // Signed after the change, so an accepted container carries a signature made from the fields
    // as changed.
    const auto signature = support::sign_manifest(manifest, cert.seed);
    // The header's App ID is taken from the manifest, so these two cannot disagree here; the App
    // Name comes from the case, which is how the manifest naming another application gets its
    // mismatch.
    auto r = zemo_v2::write_zemo_v2_with_nonce(archive_bytes(), c.app_name, manifest.app_id, signature, manifest, kNonce);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ((*r)[51], c.app_name.size()) << c.name;
      // The digest is stored as the caller wrote it: the bare upper-case form comes back bare and
      // in upper case.
      EXPECT_EQ(zemo_v2::read_signature_manifest(*r).value().file_hash, manifest.file_hash) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
}

// The two text fields share one shape, 31 bytes padded with zeros and then a length byte: the name
// is at 20 with its length at 51, the App ID at 52 with its length at 83.
TEST(ContainerWriter, LayoutOfTheHeader) {
  const auto c = valid_container();
  const auto manifest = manifest_text(c);
  EXPECT_EQ(std::string(c.begin(), c.begin() + 8), "ZEMOV002");
  EXPECT_EQ(get_u32(c, 8), 2u);
  EXPECT_EQ(get_u32(c, 12), 180u);
  EXPECT_EQ(get_u32(c, 16), 0u);
  EXPECT_EQ(std::string(c.begin() + 20, c.begin() + 27), "Example");
  EXPECT_TRUE(std::all_of(c.begin() + 27, c.begin() + 51, [](auto b) { return b == 0; }));  // padding
  EXPECT_EQ(c[51], 7);
  EXPECT_EQ(std::string(c.begin() + 52, c.begin() + 63), "app.example");
  EXPECT_EQ(c[83], 11);
  EXPECT_EQ(c[84], 1);
  EXPECT_EQ(c[85], 1);
  EXPECT_EQ(c[86] | c[87], 0);
  EXPECT_TRUE(std::equal(kNonce.begin(), kNonce.end(), c.begin() + 152));
  EXPECT_EQ(get_u32(c, 164), 180 + manifest.size());
  // The 16 extra bytes are the GCM tag, which counts as payload: 41 archive bytes give 57.
  EXPECT_EQ(get_u32(c, 168), archive_bytes().size() + 16);
  EXPECT_EQ(get_u32(c, 172), manifest.size());
  EXPECT_EQ(get_u32(c, 176), 0u);
  // The three regions follow each other without gaps and nothing comes after the tag.
  EXPECT_EQ(c.size(), 180 + manifest.size() + archive_bytes().size() + 16);
  EXPECT_EQ(manifest, zemo_v2::serialize_signature_info(support::make_manifest(archive_bytes())).value());
}

// Both calls use the same signature and App ID and so the same key. Under AES-GCM a nonce must not
// repeat with one key, or the two payloads would share a keystream and forgeries become possible.
TEST(ContainerWriter, FreshNonceEveryTime) {
  const auto manifest = support::make_manifest(archive_bytes());
  const auto signature = support::sign_manifest(manifest, support::TestCertificate{}.seed);
  auto a = zemo_v2::write_zemo_v2(archive_bytes(), "Example", "app.example", signature, manifest);
  auto b = zemo_v2::write_zemo_v2(archive_bytes(), "Example", "app.example", signature, manifest);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(std::equal(a->begin() + 152, a->begin() + 164, b->begin() + 152));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(zemo_v2::decrypt_zemo_v2_payload(*a).value(), archive_bytes());
  EXPECT_EQ(zemo_v2::decrypt_zemo_v2_payload(*b).value(), archive_bytes());
}

TEST(ContainerWriter, RefusesAPayloadTheLengthFieldCannotHold) {
  // archive length + 16 must fit 32 bits; the length is refused before any byte is read.
  support::BigSpan big(std::size_t{0xffffffffu} - 15);
  ASSERT_TRUE(big.ok());
  const auto manifest = support::make_manifest(archive_bytes());
  const auto signature = support::sign_manifest(manifest, support::TestCertificate{}.seed);
  // The manifest describes the small archive and not this span, yet the expected text is the one
  // about the length.
  auto r = zemo_v2::write_zemo_v2_with_nonce(big.view(), "Example", "app.example", signature, manifest, kNonce);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ZEMO v2 载荷长度超出 32 位字段");
}

// ---- header parser ----

TEST(ContainerHeader, ParseFailures) {
  const auto valid = valid_container();
  const auto changed = changer(valid);
  // Exactly a header's size with only the magic set, so it passes the length and magic checks and
  // stops at version 0.
  Bytes zeros(180, 0);
  std::memcpy(zeros.data(), "ZEMOV002", 8);
  // The parser goes from front to back: size, magic, version, name, App ID. The case with both
  // lengths bad shows that the name is reported first. The bytes E5 90 begin a three-byte
  // character that a length of 2 cuts off, and C0 AF is an overlong form that UTF-8 forbids.
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"179 bytes", Bytes(valid.begin(), valid.begin() + 179), "ZEMO v2 文件过短"},
      {"empty", {}, "ZEMO v2 文件过短"},
      {"scrambled package magic", changed([](Bytes& b) { std::memcpy(b.data(), "ZMOBIN02", 8); }),
       "无效的 ZEMO Magic: [5A, 4D, 4F, 42, 49, 4E, 30, 32]"},
      {"lower-case magic", changed([](Bytes& b) { b[0] = 'z'; }), "无效的 ZEMO Magic: [7A, 45, 4D, 4F, 56, 30, 30, 32]"},
      {"magic and 172 zero bytes", zeros, "不支持的 ZEMO 版本: 0"},
      {"version 3", changed([](Bytes& b) { put_u32(b, 8, 3); }), "不支持的 ZEMO 版本: 3"},
      {"version 2^32 - 1", changed([](Bytes& b) { put_u32(b, 8, 0xffffffffu); }), "不支持的 ZEMO 版本: 4294967295"},
      {"name length 32, App ID length also bad", changed([](Bytes& b) { b[51] = 32; b[83] = 200; }), "无效的 App Name 长度"},
      {"name not UTF-8", changed([](Bytes& b) { b[20] = 0xff; }), "无效的 App Name 编码"},
      {"name cut inside a character", changed([](Bytes& b) { b[20] = 0xe5; b[21] = 0x90; b[51] = 2; }), "无效的 App Name 编码"},
      {"App ID length 32", changed([](Bytes& b) { b[83] = 32; }), "无效的 App Signature 长度"},
      {"App ID not UTF-8", changed([](Bytes& b) { b[52] = 0xc0; b[53] = 0xaf; }), "无效的 App Signature 编码"},
  };
  for (const auto& c : cases) {
    auto r = zemo_v2::parse_zemo_v2_header(c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }

  // Padding after the name is not looked at, and a length of 0 gives the empty name.
  auto padded = changed([](Bytes& b) { b[40] = 0xff; b[51] = 0; b[70] = 0xff; });
  auto h = zemo_v2::parse_zemo_v2_header(padded);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->app_name, "");
  EXPECT_EQ(h->app_id, "app.example");
  // The parser accepts the empty name; it is the comparison with the manifest, which still says
  // Example, that refuses the file.
  EXPECT_EQ(zemo_v2::read_signature_manifest(padded).error(), "ZEMO 头部与签名清单不一致");
}

// ---- layout check ----

TEST(ContainerLayout, EveryRule) {
  const auto valid = valid_container();
  const std::uint32_t file_length = static_cast<std::uint32_t>(valid.size());
  const auto changed = changer(valid);
  // There is no error column because every broken rule gives the same text.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"one byte appended", changed([](Bytes& b) { b.push_back(0); })},
      {"one byte missing", changed([](Bytes& b) { b.pop_back(); })},
      {"header size 181", changed([](Bytes& b) { put_u32(b, 12, 181); })},
      {"flags 1", changed([](Bytes& b) { put_u32(b, 16, 1); })},
      {"first algorithm byte 2", changed([](Bytes& b) { b[84] = 2; })},
      {"second algorithm byte 2", changed([](Bytes& b) { b[85] = 2; })},
      {"second algorithm byte 0", changed([](Bytes& b) { b[85] = 0; })},
      {"reserved 16-bit word", changed([](Bytes& b) { b[87] = 1; })},
      {"reserved 32-bit word", changed([](Bytes& b) { b[179] = 1; })},
      {"signature all zero", changed([](Bytes& b) { std::fill(b.begin() + 88, b.begin() + 152, 0); })},
      {"payload offset not 180 + manifest length, sum still right", changed([](Bytes& b) {
         // Offset and length move in opposite directions, so their sum is still the file size.
         // Only comparing the offset with 180 + manifest length finds this.
         put_u32(b, 164, get_u32(b, 164) + 1);
         put_u32(b, 168, get_u32(b, 168) - 1);
       })},
      {"manifest length one more", changed([](Bytes& b) { put_u32(b, 172, get_u32(b, 172) + 1); })},
      {"payload length one more", changed([](Bytes& b) { put_u32(b, 168, get_u32(b, 168) + 1); })},
      {"offset + length wrap around 32 bits", changed([&](Bytes& b) {
         // 0xffffffff + file_length + 1 is 2^32 + file_length, which in 32 bits is just
         // file_length, so the sum has to be formed in a wider type.
         put_u32(b, 164, 0xffffffffu);
         put_u32(b, 168, file_length + 1);
       })},
      {"manifest length + 180 wraps around 32 bits", changed([&](Bytes& b) {
         // Here offset 10 and length file_length - 10 add up correctly without any wrap, and the
         // offset would match 180 + manifest length if that were computed in 32 bits. Wider
         // arithmetic gives 4294967306 and refuses it.
         put_u32(b, 164, 10);
         put_u32(b, 168, file_length - 10);
         put_u32(b, 172, 0xffffffffu - 169);  // + 180 is 10 in 32-bit arithmetic
       })},
  };
  for (const auto& c : cases) {
    // All these files parse: the header parser leaves region, flag and algorithm rules to the
    // layout check, so a parsed header says nothing yet about where the payload is.
    auto h = zemo_v2::parse_zemo_v2_header(c.file);
    ASSERT_TRUE(h) << c.name;
    auto r = zemo_v2::check_zemo_v2_layout(*h, c.file.size());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "ZEMO v2 区域布局、算法或签名无效") << c.name;
    // Both readers run the layout check first.
    EXPECT_EQ(zemo_v2::read_signature_manifest(c.file).error(), "ZEMO v2 区域布局、算法或签名无效") << c.name;
    EXPECT_EQ(zemo_v2::decrypt_zemo_v2_payload(c.file).error(), "ZEMO v2 区域布局、算法或签名无效") << c.name;
  }
  auto h = zemo_v2::parse_zemo_v2_header(valid);
  // The unchanged container must pass, or the refusals above would prove nothing.
  EXPECT_TRUE(zemo_v2::check_zemo_v2_layout(*h, valid.size()));
}

// ---- strict manifest reader ----

TEST(ContainerManifest, StrictChecks) {
  const auto valid = valid_container();
  const std::string m = manifest_text(valid);
  const std::string hash = support::make_manifest(archive_bytes()).file_hash;
  const std::string upper_bare = [&] {
    std::string s = hash.substr(7);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Fields are judged before they are compared with the header: an empty or ill-formed one gives
  // the text for a missing strict manifest, a well-formed but different name or App ID the text
  // for a mismatch. Names are compared with case, while the .exe ending is accepted in either.
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;  // empty: accepted
  } cases[] = {
      {"as written", m, ""},
      {"upper-case digest without prefix", replaced(m, hash, upper_bare), ""},
      {"upper-case .EXE", replaced(m, "\"mainExe\":\"Example.exe\",\"fileHash\"", "\"mainExe\":\"EXAMPLE.EXE\",\"fileHash\""), ""},
      {"empty manifest", "", "解析签名信息失败: EOF while parsing a value at line "},
      {"not JSON", "{", "解析签名信息失败: EOF while parsing "},
      {"missing field", replaced(m, "\"signatureVersion\":3,", ""), "解析签名信息失败: missing field `signatureVersion` at line "},
      {"signature version 2", replaced(m, "\"signatureVersion\":3", "\"signatureVersion\":2"), "ZEMO 缺少严格签名清单"},
      {"certificate version 0",
       replaced(m, "\"certificateVersion\":1,\"certificateAttestation\"", "\"certificateVersion\":0,\"certificateAttestation\""),
       "ZEMO 缺少严格签名清单"},
      {"empty certificate id", replaced(m, "\"certificateId\":\"cert-1\",\"certificateVersion\":1,\"certificateAttestation\"",
                                         "\"certificateId\":\"\",\"certificateVersion\":1,\"certificateAttestation\""),
       "ZEMO 缺少严格签名清单"},
      {"empty request id", replaced(m, "\"requestId\":\"0f0e0d0c-0b0a-4908-8706-050403020100\"", "\"requestId\":\"\""),
       "ZEMO 缺少严格签名清单"},
      {"empty digest", replaced(m, hash, ""), "ZEMO 缺少严格签名清单"},
      {"main executable without .exe", replaced(m, "\"mainExe\":\"Example.exe\",\"fileHash\"", "\"mainExe\":\"Example\",\"fileHash\""),
       "ZEMO 缺少严格签名清单"},
      {"main executable .exe only in another case", replaced(m, "\"mainExe\":\"Example.exe\",\"fileHash\"", "\"mainExe\":\"Example.ex\",\"fileHash\""),
       "ZEMO 缺少严格签名清单"},
      {"main executable with a slash", replaced(m, "\"mainExe\":\"Example.exe\",\"fileHash\"", "\"mainExe\":\"a/Example.exe\",\"fileHash\""),
       "ZEMO 缺少严格签名清单"},
      {"main executable with a colon", replaced(m, "\"mainExe\":\"Example.exe\",\"fileHash\"", "\"mainExe\":\"C:Example.exe\",\"fileHash\""),
       "ZEMO 缺少严格签名清单"},
      {"App ID differs from the header", replaced(m, "},\"appId\":\"app.example\"", "},\"appId\":\"app.examplf\""),
       "ZEMO 头部与签名清单不一致"},
      {"App Name differs in case", replaced(m, "\"appName\":\"Example\",\"mainExe\":\"Example.exe\",\"fileHash\"",
                                            "\"appName\":\"example\",\"mainExe\":\"Example.exe\",\"fileHash\""),
       "ZEMO 头部与签名清单不一致"},
      {"malformed digest", replaced(m, hash, "sha256:xyz"), "无效的 SHA-256 哈希"},
  };
  for (const auto& c : cases) {
    // The region fields are adjusted to the new manifest, so the layout check passes and the
    // answer comes from the manifest rules.
    const auto file = with_manifest(valid, c.manifest);
    // The accepted changes leave the old signature in the header, so success here does not mean
    // the package signature holds; that is a separate step, as in the golden reader test.
    auto r = zemo_v2::read_signature_manifest(file);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The reader does not normalize what it returns: the bare upper-case digest is written out
      // again exactly as it was stored.
      EXPECT_EQ(zemo_v2::serialize_signature_info(*r).value(), c.manifest) << c.name;  // kept as stored
    } else {
      ASSERT_FALSE(r) << c.name;
      // Parser messages end in a line and position that are not fixed here, so only their
      // beginning is compared.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
}

// ---- decryption ----

TEST(ContainerDecrypt, AlteredBytesDoNotAuthenticate) {
  const auto valid = valid_container();
  // Taken from the header because the payload begins wherever the manifest ends.
  const std::size_t payload_at = get_u32(valid, 164);
  const auto changed = changer(valid);
  // A changed nonce, signature or App ID leaves the ciphertext alone but gives the cipher a wrong
  // nonce or key, so it fails in the same way as a changed payload. The changed App ID no longer
  // agrees with the manifest either, but decryption does not compare the two.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"first payload byte", changed([&](Bytes& b) { b[payload_at] ^= 1; })},
      {"last tag byte", changed([](Bytes& b) { b.back() ^= 0x80; })},
      {"nonce byte", changed([](Bytes& b) { b[160] ^= 1; })},
      {"signature byte", changed([](Bytes& b) { b[100] ^= 1; })},
      {"App ID character", changed([](Bytes& b) { b[52] = 'b'; })},
      {"payload shorter than a tag", [&] {
         // Cutting the file and setting the length field to the same 15 keeps the layout valid, so
         // the refusal comes from decryption, which needs at least the 16 bytes of a tag.
         Bytes b(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(payload_at) + 15);
         put_u32(b, 168, 15);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    auto r = zemo_v2::decrypt_zemo_v2_payload(c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "AES-GCM 解密失败: authentication failed") << c.name;
  }
  // The manifest is not part of the cipher: another manifest of the same length still decrypts.
  auto other = with_manifest(valid, replaced(manifest_text(valid), "\"nonce\":\"store-nonce\"", "\"nonce\":\"store-noncf\""));
  // The nonce changed here is a text field of the manifest; the one the cipher uses is in header
  // bytes 152 to 163.
  EXPECT_EQ(zemo_v2::decrypt_zemo_v2_payload(other).value(), archive_bytes());
}

// ---- signed message ----

TEST(SignedMessage, LayoutAndLengthFields) {
  // One- and two-letter fields keep the offsets easy to follow: 12 bytes of tag, then 6 + 5 + 5 +
  // 9 for the four length-prefixed fields, then two 32-byte digests, 101 in all.
  support::TestCertificate cert;
  cert.certificate_id = "ab";
  cert.app_id = "x";
  cert.app_name = "y";
  cert.main_exe = "a.exe";
  const auto a = support::make_attestation(cert);
  const std::string digest(64, 'A');
  auto m = zemo_v2::build_signature_message("ab", "x", "y", "a.exe", digest, a);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->size(), 101u);
  // The explicit length of 12 keeps the closing zero byte, which is part of the message.
  EXPECT_EQ(std::string(m->begin(), m->begin() + 12), std::string("ZEMO-SIG-V3\0", 12));
  // Each field follows its own 32-bit little-endian length, so text cannot move from one field to
  // the next without changing the message.
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(12, 6)), "020000006162");
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(18, 5)), "0100000078");
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(23, 5)), "0100000079");
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(28, 9)), "05000000612e657865");
  // The digest goes in as 32 raw bytes, so 64 letters A become 32 bytes of AA.
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(37, 32)), std::string(64, 'a'));
  auto attestation_message = crypto::build_certificate_message(a).value();
  const auto issuer = crypto::decode_base64_64(a.issuer_signature).value();
  // The last 32 bytes are a hash over the attestation message followed by the 64 raw bytes of the
  // issuer's signature, so the package signature is bound to that signature too.
  attestation_message.insert(attestation_message.end(), issuer.begin(), issuer.end());
  EXPECT_EQ(hex_lower(crypto::ByteView(*m).subspan(69, 32)), crypto::sha256_hex(attestation_message));
  // The prefixed, lower-case form of the same digest gives the same message.
  EXPECT_EQ(zemo_v2::build_signature_message("ab", "x", "y", "a.exe", "sha256:" + std::string(64, 'a'), a).value(), *m);
}

TEST(SignedMessage, FailuresInOrder) {
  const auto good = support::make_attestation();
  const std::string digest = "sha256:" + std::string(64, '0');
  // The first two cases are each wrong in two places, which fixes the order: digest, then
  // attestation version, then the Base64 of the issuer's signature. The last one shows that 64
  // arbitrary bytes are accepted, so a built message is no proof that the attestation was
  // verified.
  struct Case {
    const char* name;
    std::string digest;
    std::function<void(crypto::CertificateAttestation&)> change;
    std::string error;
  } cases[] = {
      {"bad digest and bad attestation", "sha256:0",
       [](auto& a) { a.attestation_version = 2; }, "无效的 SHA-256 哈希"},
      {"version 2 and a signature that is not Base64", digest,
       [](auto& a) {
         a.attestation_version = 2;
         a.issuer_signature = "!";
       },
       "unsupported certificate attestation version"},
      {"signature that is not Base64", digest, [](auto& a) { a.issuer_signature = "!"; },
       "issuer signature Base64 is invalid: invalid symbol 33 at offset 0"},
      {"attestation not verified here", digest, [](auto& a) { a.issuer_signature = crypto::encode_base64(Bytes(64, 1)); }, ""},
  };
  for (const auto& c : cases) {
    auto a = good;
    c.change(a);
    auto r = zemo_v2::build_signature_message("cert-1", "app.example", "Example", "Example.exe", c.digest, a);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(SignedMessage, FieldLongerThan32Bits) {
  // Cut to 32 bits this length would be 1, so a check made after the conversion would let it
  // through.
  support::BigSpan big((std::size_t{1} << 32) + 1);
  ASSERT_TRUE(big.ok());
  Bytes message{7};
  auto r = zemo_v2::append_signature_field(message, big.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "签名字段过长");
  // The length is refused before anything is appended, so a failed call leaves the message as it
  // was.
  EXPECT_EQ(message, Bytes{7});
}

TEST(ForbiddenNameChars, TheNineCharacters) {
  // Each character stands in the middle of a name, so a test of only the first or last position
  // would not pass.
  for (char c : std::string("\"*/:<>?\\|")) EXPECT_TRUE(zemo_v2::has_forbidden_name_char(std::string("a") + c + "b")) << c;
  // Spaces, apostrophes and characters outside ASCII are allowed. The empty name passes too: this
  // function looks only for forbidden characters, and emptiness is refused by the writer and the
  // manifest reader.
  for (std::string_view ok : {"App.exe", "a b.exe", "名字.exe", "a'b.exe", "", "a.b-c_d.exe"})
    EXPECT_FALSE(zemo_v2::has_forbidden_name_char(ok)) << ok;
}

}  // namespace
