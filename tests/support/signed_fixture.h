#pragma once
// Signed fixtures for tests of modules that link zemo_v2: a manifest for a test certificate, the
// package signature over its signed message, and a whole container. Header-only so that modules
// which do not link zemo_v2 are unaffected.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/digests.h"
#include "platform/file_write.h"
#include "support/test_attestation.h"
#include "zemo_v2/container.h"

namespace support {

// A strict manifest for the certificate over the archive bytes.
inline zemo_v2::SignatureInfo make_manifest(crypto::ByteView archive, const TestCertificate& cert = {},
                                            const std::array<std::uint8_t, 32>& root_seed = kTestRootSeed) {
  zemo_v2::SignatureInfo m;
  m.signature_version = 3;
  m.certificate_id = cert.certificate_id;
  m.certificate_version = cert.certificate_version;
  m.certificate_attestation = make_attestation(cert, root_seed);
  m.app_id = cert.app_id;
  m.app_name = cert.app_name;
  m.main_exe = cert.main_exe;
  m.file_hash = "sha256:" + crypto::sha256_hex(archive);
  m.signed_at = "2026-06-01T12:00:00Z";
  m.request_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  m.nonce = "store-nonce";
  m.signer_id = "signer-1";
  m.signer_email = "dev@example.test";
  return m;
}

// The package signature over the manifest's signed message, made with the certificate's seed.
// All zero when the manifest cannot form a signed message.
inline std::array<std::uint8_t, 64> sign_manifest(const zemo_v2::SignatureInfo& m,
                                                  const std::array<std::uint8_t, 32>& cert_seed) {
  auto message = zemo_v2::build_signature_message(m.certificate_id, m.app_id, m.app_name, m.main_exe, m.file_hash,
                                                  m.certificate_attestation);
  if (!message) return {};
  return ed25519_sign(cert_seed, *message);
}

// A complete signed container of the archive for the certificate, with a fixed nonce, or the
// writer's failure text.
inline std::expected<crypto::Bytes, std::string> make_signed_container(crypto::ByteView archive,
                                                                      const TestCertificate& cert = {},
                                                                      const crypto::Nonce& nonce = {}) {
  auto manifest = make_manifest(archive, cert);
  auto signature = sign_manifest(manifest, cert.seed);
  return zemo_v2::write_zemo_v2_with_nonce(archive, cert.app_name, cert.app_id, signature, manifest, nonce);
}

// Writes a signed package of `size` payload bytes to `path` without holding them: `make_payload()`
// gives a fresh stream of the same bytes for each pass (one for the digest the manifest names,
// one for the container). Returns the failure text, empty on success.
template <class MakePayload>
std::string write_signed_package_streaming(const std::filesystem::path& path, std::uint64_t size,
                                           MakePayload make_payload, const TestCertificate& cert = {}) {
  crypto::Sha256Stream digest;
  auto first = make_payload();
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (true) {
    auto n = first(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    digest.update({buffer.data(), *n});
  }
  auto manifest = make_manifest({}, cert);
  manifest.file_hash = "sha256:" + crypto::hex_lower(digest.finish());
  const auto signature = sign_manifest(manifest, cert.seed);
  auto file = platform::AtomicFileWriter::create(path);
  if (!file) return file.error();
  auto written = zemo_v2::write_zemo_v2_streaming(size, make_payload(), cert.app_name, cert.app_id, signature,
                                                  manifest, [&](crypto::ByteView b) { return file->append(b); });
  if (!written) return written.error();
  if (auto r = file->commit(); !r) return r.error();
  return "";
}

}  // namespace support
