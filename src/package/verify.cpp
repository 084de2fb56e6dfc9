#include "package/verify.h"

#include "crypto/attestation.h"
#include "crypto/digests.h"
#include "crypto/ed25519.h"
#include "package/package_file.h"
#include "platform/file_read.h"
#include "zemo_v2/container.h"

namespace package {

std::expected<VerifyResult, std::string> verify_zemo(std::string_view path,
                                                     const std::optional<std::string>& /*access_token*/,
                                                     const std::optional<std::string>& /*server_url*/) {
  // The token and the server address are accepted for the page's sake and deliberately unused:
  // every step below works on the file alone.
  // Only the header and the manifest are held; the payload passes through a bounded buffer, so
  // a package of any size verifies in the same memory. The file's length is the one it had when
  // opened; a file that changes length while it is read fails the layout check.
  const std::string read_failed = "读取 ZEMO 文件失败: ";
  auto reader = platform::FileReader::open(std::filesystem::path{std::string(path)});
  if (!reader) return std::unexpected(read_failed + reader.error().text);
  const std::uint64_t file_length = reader->size_at_open();
  std::vector<std::uint8_t> head;
  if (auto r = read_onto(*reader, head, zemo_v2::kHeaderSize); !r) return std::unexpected(read_failed + r.error());

  auto header = zemo_v2::parse_zemo_v2_header(head);
  if (!header) return std::unexpected(header.error());
  if (auto layout = zemo_v2::check_zemo_v2_layout(*header, file_length); !layout) return std::unexpected(layout.error());
  if (auto r = read_onto(*reader, head, zemo_v2::kHeaderSize + header->manifest_length); !r) {
    return std::unexpected(read_failed + r.error());
  }
  auto manifest = zemo_v2::read_signature_manifest_head(head, file_length);
  if (!manifest) return std::unexpected(manifest.error());

  const auto& attestation = manifest->certificate_attestation;
  auto key = crypto::verify_certificate_attestation(attestation);
  if (!key) return std::unexpected("Tessaline 平台证书证明无效: " + key.error());

  const crypto::ExpectedIdentity expected{manifest->certificate_id, manifest->certificate_version,
                                          attestation.public_key,   manifest->app_id,
                                          manifest->app_name,       manifest->main_exe};
  if (auto same = crypto::check_attestation_identity(attestation, expected); !same) {
    return std::unexpected(same.error());
  }

  auto message = zemo_v2::build_signature_message(manifest->certificate_id, manifest->app_id, manifest->app_name,
                                                  manifest->main_exe, manifest->file_hash, attestation);
  if (!message) return std::unexpected(message.error());
  // The verifier's own description is dropped: one text for every signature that fails.
  if (!crypto::verify_ed25519(*key, *message, header->signature)) {
    return std::unexpected(std::string("ZEMO Ed25519 签名无效"));
  }

  auto archive_digest = zemo_v2::digest_zemo_v2_payload(
      *header, [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
        auto got = reader->read_full(into);
        if (!got) return std::unexpected(read_failed + got.error().text);
        return *got;
      });
  if (!archive_digest) return std::unexpected(archive_digest.error());
  const std::string actual = "sha256:" + crypto::hex_lower(*archive_digest);
  auto signed_digest = crypto::normalize_sha256_hash(manifest->file_hash);
  if (!signed_digest) return std::unexpected(signed_digest.error());
  if (actual != *signed_digest) return std::unexpected(std::string("ZEMO 解密内容的 SHA-256 与签名清单不一致"));

  VerifyResult result;
  result.valid = true;
  result.app_name = header->app_name;
  result.app_signature = header->app_id;
  result.signed_at = manifest->signed_at;
  result.signer_id = manifest->signer_id;
  result.signer_email = manifest->signer_email;
  result.signature_record_id = manifest->request_id;
  return result;
}

}  // namespace package
