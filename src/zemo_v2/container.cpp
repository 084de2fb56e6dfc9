#include "zemo_v2/container.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "crypto/digest_worker.h"
#include "crypto/digests.h"
#include "text/ascii.h"
#include "text/path_text.h"

namespace zemo_v2 {
namespace {

constexpr std::string_view kMagic = "ZEMOV002";
constexpr std::uint32_t kVersion = 2;
constexpr std::string_view kSignatureTag{"ZEMO-SIG-V3\0", 12};
constexpr std::uint64_t kMaxU32 = 0xffffffffu;

// The streaming reader and writer move the payload in pieces through a ring of buffers shared
// with the thread that hashes them: pieces of at most 256 KiB (they stay in the cache between the
// cipher and the digest), an eighth of a small payload (fresh memory is costly to touch first, and
// a ring larger than the payload only adds that cost).
constexpr std::size_t kPipelineBuffers = 4;
// Below this a thread of its own costs more than the hashing it takes over.
constexpr std::uint64_t kOwnThreadFrom = std::uint64_t{8} << 20;

std::size_t pipeline_piece(std::uint64_t payload_length) {
  constexpr std::uint64_t kMin = std::uint64_t{16} << 10, kMax = std::uint64_t{256} << 10, kPage = 4096;
  const std::uint64_t eighth = (payload_length / 8 + kPage - 1) / kPage * kPage;
  return static_cast<std::size_t>(std::clamp(eighth, kMin, kMax));
}

// Header offsets.
constexpr std::size_t kAppNameAt = 20, kAppNameLengthAt = 51, kAppIdAt = 52, kAppIdLengthAt = 83;
constexpr std::size_t kAlgorithmAt = 84, kReserved16At = 86, kSignatureAt = 88, kNonceAt = 152;
constexpr std::size_t kPayloadOffsetAt = 164, kPayloadLengthAt = 168, kManifestLengthAt = 172, kReserved32At = 176;

std::uint32_t get_u32(ByteView b, std::size_t at) { return crypto::get_u32_le(b.data() + at); }
void put_u32(std::uint8_t* p, std::uint32_t v) { crypto::put_u32_le(p, v); }

// ".exe" at the end after full Unicode lower-casing. No character other than ASCII E and X
// lower-cases to "e" or "x" (and none to "."), and lower-casing maps characters one by one, so
// the ending decides alone and an ASCII comparison is exact.
bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  return text::equals_ascii_ignoring_case(end, ".exe");
}

bool is_strict(const SignatureInfo& m) {
  return m.signature_version == 3 && m.certificate_version != 0 && !m.certificate_id.empty() && !m.app_id.empty() &&
         !m.app_name.empty() && !m.main_exe.empty() && !m.file_hash.empty() && !m.request_id.empty() &&
         !has_forbidden_name_char(m.main_exe) && ends_with_exe(m.main_exe);
}

bool is_complete(const SignatureInfo& m) {
  return m.signature_version == 3 && !m.certificate_id.empty() && m.certificate_version != 0 &&
         !m.request_id.empty() && !m.main_exe.empty();
}

// Parse and layout check, as both readers begin.
std::expected<ZemoV2Header, std::string> parse_and_check(ByteView file) {
  auto header = parse_zemo_v2_header(file);
  if (!header) return header;
  if (auto r = check_zemo_v2_layout(*header, file.size()); !r) return std::unexpected(r.error());
  return header;
}

// What the writers share once the inputs have passed their checks: the key, the nonce and the
// front of the container (header and manifest).
struct Prepared {
  crypto::PayloadKey key{};
  crypto::Nonce nonce{};
  Bytes front;
};

std::expected<Prepared, std::string> prepare(std::uint64_t payload_size, std::string_view app_name,
                                             std::string_view app_id, std::span<const std::uint8_t, 64> signature,
                                             const SignatureInfo& manifest, const crypto::Nonce* given_nonce) {
  if (app_name.size() > kMaxNameBytes) return std::unexpected("应用名称超过 ZEMO v2 的 31 字节限制");
  if (app_id.size() > kMaxNameBytes) return std::unexpected("App ID 超过 ZEMO v2 的 31 字节限制");
  if (!is_complete(manifest)) return std::unexpected("服务器返回了不完整的严格签名清单");
  if (manifest.app_name != app_name || manifest.app_id != app_id) return std::unexpected("签名清单与 ZEMO 应用标识不一致");
  const crypto::ExpectedIdentity identity{manifest.certificate_id, manifest.certificate_version,
                                          manifest.certificate_attestation.public_key, manifest.app_id,
                                          manifest.app_name, manifest.main_exe};
  if (auto r = crypto::check_attestation_identity(manifest.certificate_attestation, identity); !r) return std::unexpected(r.error());
  if (auto r = crypto::normalize_sha256_hash(manifest.file_hash); !r) return std::unexpected(r.error());

  // The header's length fields are 32-bit: refuse what they cannot hold instead of writing a
  // container whose fields wrap around.
  if (payload_size > kMaxU32 - crypto::kTagSize) return std::unexpected("ZEMO v2 载荷长度超出 32 位字段");
  auto json_text = serialize_signature_info(manifest);
  if (!json_text) return std::unexpected("序列化签名信息失败: " + json_text.error());
  if (json_text->size() > kMaxU32 - kHeaderSize) return std::unexpected("ZEMO v2 清单长度超出 32 位字段");

  auto key = crypto::derive_payload_key(signature, app_id);
  if (!key) return std::unexpected(key.error());
  crypto::Nonce nonce{};
  if (given_nonce) {
    nonce = *given_nonce;
  } else {
    auto fresh = crypto::random_nonce();
    if (!fresh) return std::unexpected(fresh.error());
    nonce = *fresh;
  }

  const std::size_t manifest_length = json_text->size();
  const std::uint64_t payload_length = payload_size + crypto::kTagSize;
  Prepared prepared;
  prepared.key = *key;
  prepared.nonce = nonce;
  Bytes& out = prepared.front;
  try {
    out.resize(kHeaderSize + manifest_length);
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足");
  }
  std::uint8_t* h = out.data();
  std::memcpy(h, kMagic.data(), kMagic.size());
  put_u32(h + 8, kVersion);
  put_u32(h + 12, static_cast<std::uint32_t>(kHeaderSize));
  put_u32(h + 16, 0);
  std::memcpy(h + kAppNameAt, app_name.data(), app_name.size());
  h[kAppNameLengthAt] = static_cast<std::uint8_t>(app_name.size());
  std::memcpy(h + kAppIdAt, app_id.data(), app_id.size());
  h[kAppIdLengthAt] = static_cast<std::uint8_t>(app_id.size());
  h[kAlgorithmAt] = 1;
  h[kAlgorithmAt + 1] = 1;
  std::memcpy(h + kSignatureAt, signature.data(), signature.size());
  std::memcpy(h + kNonceAt, nonce.data(), nonce.size());
  put_u32(h + kPayloadOffsetAt, static_cast<std::uint32_t>(kHeaderSize + manifest_length));
  put_u32(h + kPayloadLengthAt, static_cast<std::uint32_t>(payload_length));
  put_u32(h + kManifestLengthAt, static_cast<std::uint32_t>(manifest_length));
  std::memcpy(h + kHeaderSize, json_text->data(), manifest_length);
  return prepared;
}

std::expected<Bytes, std::string> write(ByteView payload, std::string_view app_name, std::string_view app_id,
                                        std::span<const std::uint8_t, 64> signature, const SignatureInfo& manifest,
                                        const crypto::Nonce* given_nonce) {
  auto prepared = prepare(payload.size(), app_name, app_id, signature, manifest, given_nonce);
  if (!prepared) return std::unexpected(prepared.error());
  const std::size_t front_length = prepared->front.size();
  const std::size_t payload_length = payload.size() + crypto::kTagSize;
  Bytes out;
  try {
    out.resize(front_length + payload_length);
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足");
  }
  std::memcpy(out.data(), prepared->front.data(), front_length);
  Bytes().swap(prepared->front);
  // The payload is encrypted straight into its place in the output buffer.
  const std::span<std::uint8_t> sealed(out.data() + front_length, payload_length);
  if (auto r = crypto::encrypt_payload_into(payload, prepared->key, prepared->nonce, sealed); !r) {
    return std::unexpected(r.error());
  }

  // Never hand out a container that preview and verification would refuse: run their strict
  // manifest checks and pass up their text.
  if (auto r = read_signature_manifest(out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::expected<Bytes, std::string> write_zemo_v2(ByteView payload, std::string_view app_name, std::string_view app_id,
                                               std::span<const std::uint8_t, 64> signature,
                                               const SignatureInfo& manifest) {
  return write(payload, app_name, app_id, signature, manifest, nullptr);
}

std::expected<Bytes, std::string> write_zemo_v2_with_nonce(ByteView payload, std::string_view app_name,
                                                          std::string_view app_id,
                                                          std::span<const std::uint8_t, 64> signature,
                                                          const SignatureInfo& manifest, const crypto::Nonce& nonce) {
  return write(payload, app_name, app_id, signature, manifest, &nonce);
}

std::expected<ZemoV2Header, std::string> parse_zemo_v2_header(ByteView file) {
  if (file.size() < kHeaderSize) return std::unexpected("ZEMO v2 文件过短");
  if (crypto::as_text(file.first(kMagic.size())) != kMagic) {
    std::string list = "[";
    for (std::size_t i = 0; i < kMagic.size(); ++i) list += fmt::format("{}{:02X}", i ? ", " : "", file[i]);
    list += "]";
    return std::unexpected("无效的 ZEMO Magic: " + list);
  }
  const std::uint32_t version = get_u32(file, 8);
  if (version != kVersion) return std::unexpected(fmt::format("不支持的 ZEMO 版本: {}", version));

  ZemoV2Header h;
  const std::size_t name_length = file[kAppNameLengthAt];
  if (name_length > kMaxNameBytes) return std::unexpected("无效的 App Name 长度");
  h.app_name.assign(crypto::as_text(file.subspan(kAppNameAt, name_length)));
  if (!text::is_valid_utf8(h.app_name)) return std::unexpected("无效的 App Name 编码");
  const std::size_t id_length = file[kAppIdLengthAt];
  if (id_length > kMaxNameBytes) return std::unexpected("无效的 App Signature 长度");
  h.app_id.assign(crypto::as_text(file.subspan(kAppIdAt, id_length)));
  if (!text::is_valid_utf8(h.app_id)) return std::unexpected("无效的 App Signature 编码");

  h.header_size = get_u32(file, 12);
  h.flags = get_u32(file, 16);
  h.algorithm_1 = file[kAlgorithmAt];
  h.algorithm_2 = file[kAlgorithmAt + 1];
  h.reserved_16 = static_cast<std::uint16_t>(file[kReserved16At] | file[kReserved16At + 1] << 8);
  std::copy_n(file.begin() + kSignatureAt, h.signature.size(), h.signature.begin());
  std::copy_n(file.begin() + kNonceAt, h.nonce.size(), h.nonce.begin());
  h.payload_offset = get_u32(file, kPayloadOffsetAt);
  h.payload_length = get_u32(file, kPayloadLengthAt);
  h.manifest_length = get_u32(file, kManifestLengthAt);
  h.reserved_32 = get_u32(file, kReserved32At);
  return h;
}

std::expected<void, std::string> check_zemo_v2_layout(const ZemoV2Header& h, std::uint64_t file_length) {
  const bool signed_at_all = std::any_of(h.signature.begin(), h.signature.end(), [](std::uint8_t b) { return b != 0; });
  const bool ok = h.header_size == kHeaderSize && h.flags == 0 &&
                  std::uint64_t{h.payload_offset} + h.payload_length == file_length &&
                  std::uint64_t{h.manifest_length} + kHeaderSize == h.payload_offset && h.reserved_16 == 0 &&
                  h.reserved_32 == 0 && h.algorithm_1 == 1 && h.algorithm_2 == 1 && signed_at_all;
  if (!ok) return std::unexpected(std::string(kLayoutInvalid));
  return {};
}

std::expected<SignatureInfo, std::string> read_signature_manifest(ByteView file) {
  return read_signature_manifest_head(file, file.size());
}

std::expected<SignatureInfo, std::string> read_signature_manifest_head(ByteView head, std::uint64_t file_length) {
  auto header = parse_zemo_v2_header(head);
  if (!header) return std::unexpected(header.error());
  if (auto r = check_zemo_v2_layout(*header, file_length); !r) return std::unexpected(r.error());
  // The layout check guarantees 180 + manifest length <= file length; the caller gives at least
  // that much of the front (a shorter head is a caller's fault, refused rather than overrun).
  if (head.size() < kHeaderSize + std::uint64_t{header->manifest_length}) return std::unexpected(std::string(kLayoutInvalid));
  auto manifest = parse_signature_info(crypto::as_text(head.subspan(kHeaderSize, header->manifest_length)));
  if (!manifest) return std::unexpected("解析签名信息失败: " + manifest.error());
  if (!is_strict(*manifest)) return std::unexpected(std::string(kManifestNotStrict));
  if (manifest->app_id != header->app_id || manifest->app_name != header->app_name)
    return std::unexpected(std::string(kHeaderManifestMismatch));
  if (auto r = crypto::normalize_sha256_hash(manifest->file_hash); !r) return std::unexpected(r.error());
  return manifest;
}

std::expected<Bytes, std::string> decrypt_zemo_v2_payload(ByteView file) {
  auto header = parse_and_check(file);
  if (!header) return std::unexpected(header.error());
  auto key = crypto::derive_payload_key(header->signature, header->app_id);
  if (!key) return std::unexpected(key.error());
  auto plain = crypto::decrypt_payload(file.subspan(header->payload_offset, header->payload_length), *key, header->nonce);
  if (!plain) return std::unexpected("AES-GCM 解密失败: " + plain.error());
  return plain;
}

std::expected<crypto::Sha256, std::string> digest_zemo_v2_payload(const ZemoV2Header& header,
                                                                  const ReadNext& read_payload) {
  const std::string failed = "AES-GCM 解密失败: authentication failed";
  auto key = crypto::derive_payload_key(header.signature, header.app_id);
  if (!key) return std::unexpected(key.error());
  auto cipher = crypto::PayloadCipherStream::open(*key, header.nonce);
  if (!cipher) return std::unexpected("AES-GCM 解密失败: " + cipher.error());
  // Each piece is read and decrypted in place on this thread, then hashed on the worker's while
  // the next one is read and decrypted. The plaintext stays inside: only its digest leaves, and
  // only once the tag has authenticated every byte.
  const std::size_t piece_size = pipeline_piece(header.payload_length);
  auto worker = crypto::Sha256Worker::start(kPipelineBuffers, piece_size, header.payload_length >= kOwnThreadFrom);
  if (!worker) return std::unexpected(worker.error());
  auto read_exactly = [&](std::span<std::uint8_t> into) -> std::expected<void, std::string> {
    auto got = read_payload(into);
    if (!got) return std::unexpected(got.error());
    if (*got != into.size()) return std::unexpected(std::string(kLayoutInvalid));
    return {};
  };
  // A region shorter than a tag authenticates nothing, as in the whole-buffer form; the file is
  // still read to its end so that a change of its length is told apart.
  const std::uint64_t ciphertext_length = header.payload_length >= crypto::kTagSize ? header.payload_length - crypto::kTagSize : 0;
  for (std::uint64_t done = 0; done < ciphertext_length;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, ciphertext_length - done));
    const auto buffer = (*worker)->next().first(piece);
    if (auto r = read_exactly(buffer); !r) return std::unexpected(r.error());
    if (!cipher->update(buffer, buffer.data())) return std::unexpected(failed);
    (*worker)->hand_over(piece);
    done += piece;
  }
  crypto::Tag tag{};
  const std::size_t tag_length = header.payload_length >= crypto::kTagSize ? crypto::kTagSize : header.payload_length;
  if (auto r = read_exactly(std::span(tag).first(tag_length)); !r) return std::unexpected(r.error());
  std::uint8_t past_end = 0;
  auto more = read_payload(std::span(&past_end, 1));
  if (!more) return std::unexpected(more.error());
  if (*more != 0) return std::unexpected(std::string(kLayoutInvalid));
  if (tag_length != crypto::kTagSize || !cipher->finish_open(tag)) return std::unexpected(failed);
  return (*worker)->finish();
}

std::expected<crypto::Sha256, std::string> write_zemo_v2_streaming(std::uint64_t payload_length,
                                                                   const ReadNext& read_payload,
                                                                   std::string_view app_name, std::string_view app_id,
                                                                   std::span<const std::uint8_t, 64> signature,
                                                                   const SignatureInfo& manifest,
                                                                   const AppendBytes& append,
                                                                   const crypto::Nonce* nonce) {
  auto prepared = prepare(payload_length, app_name, app_id, signature, manifest, nonce);
  if (!prepared) return std::unexpected(prepared.error());
  // The readers' checks need only the front and the length, so they run before any byte goes
  // out: a container they would refuse is never begun.
  const std::uint64_t total = prepared->front.size() + payload_length + crypto::kTagSize;
  if (auto r = read_signature_manifest_head(prepared->front, total); !r) return std::unexpected(r.error());
  if (auto r = append(prepared->front); !r) return std::unexpected(r.error());
  Bytes().swap(prepared->front);

  auto cipher = crypto::PayloadCipherStream::seal(prepared->key, prepared->nonce);
  if (!cipher) return std::unexpected(cipher.error());
  // Each piece is read on this thread into one of the worker's buffers, hashed there on the
  // worker's thread while this one encrypts it into `sealed` and writes that out.
  const std::size_t piece_size = pipeline_piece(payload_length);
  auto worker = crypto::Sha256Worker::start(kPipelineBuffers, piece_size, payload_length >= kOwnThreadFrom);
  if (!worker) return std::unexpected(worker.error());
  std::unique_ptr<std::uint8_t[]> sealed;  // plain, for the reason the worker's ring is
  try {
    sealed.reset(new std::uint8_t[piece_size]);
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足");
  }
  for (std::uint64_t done = 0; done < payload_length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, payload_length - done));
    const auto buffer = (*worker)->next().first(want);
    auto got = read_payload(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got != want) return std::unexpected(std::string(kPayloadChanged));
    (*worker)->hand_over(want);
    if (!cipher->update(buffer, sealed.get())) return std::unexpected("AES-GCM encryption failed");
    if (auto r = append({sealed.get(), want}); !r) return std::unexpected(r.error());
    done += want;
  }
  std::uint8_t past_end = 0;
  auto more = read_payload(std::span(&past_end, 1));
  if (!more) return std::unexpected(more.error());
  if (*more != 0) return std::unexpected(std::string(kPayloadChanged));
  auto tag = cipher->finish_seal();
  if (!tag) return std::unexpected(tag.error());
  if (auto r = append(*tag); !r) return std::unexpected(r.error());
  return (*worker)->finish();
}

std::expected<void, std::string> append_signature_field(Bytes& message, ByteView field) {
  if (field.size() > kMaxU32) return std::unexpected("签名字段过长");
  std::uint8_t length[4];
  put_u32(length, static_cast<std::uint32_t>(field.size()));
  message.insert(message.end(), length, length + 4);
  message.insert(message.end(), field.begin(), field.end());
  return {};
}

std::expected<Bytes, std::string> build_signature_message(std::string_view certificate_id, std::string_view app_id,
                                                         std::string_view app_name, std::string_view main_exe,
                                                         std::string_view file_hash,
                                                         const crypto::CertificateAttestation& attestation) {
  auto digest_text = crypto::normalize_sha256_hash(file_hash);
  if (!digest_text) return std::unexpected(digest_text.error());
  auto digest = crypto::decode_hex(std::string_view(*digest_text).substr(7));
  if (!digest) return std::unexpected(digest.error());
  auto attestation_message = crypto::build_certificate_message(attestation);
  if (!attestation_message) return std::unexpected(attestation_message.error());
  auto issuer_signature = crypto::decode_base64_64(attestation.issuer_signature);
  if (!issuer_signature) return std::unexpected(issuer_signature.error());
  attestation_message->insert(attestation_message->end(), issuer_signature->begin(), issuer_signature->end());
  const crypto::Sha256 attestation_digest = crypto::sha256(*attestation_message);

  // Made from the tag rather than inserted into an empty vector: g++ 12 warns about the latter
  // at -O2 with -fPIC (a known false "stringop-overflow").
  Bytes m(kSignatureTag.begin(), kSignatureTag.end());
  for (std::string_view field : {certificate_id, app_id, app_name, main_exe})
    if (auto r = append_signature_field(m, crypto::as_bytes(field)); !r) return std::unexpected(r.error());
  m.insert(m.end(), digest->begin(), digest->end());
  m.insert(m.end(), attestation_digest.begin(), attestation_digest.end());
  return m;
}

bool has_forbidden_name_char(std::string_view text) {
  return text.find_first_of("\"*/:<>?\\|") != std::string_view::npos;
}

}  // namespace zemo_v2
