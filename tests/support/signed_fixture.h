#pragma once
// Signed fixtures for tests of modules that link crypto and zemo_v2: an attestation signed by the
// development root, a manifest for it, the package signature over the signed message, and a
// whole container. Header-only so that modules which do not link zemo_v2 are unaffected.

#include <array>
#include <cstdint>
#include <string>

#include "crypto/attestation.h"
#include "crypto/base64.h"
#include "crypto/digests.h"
#include "support/ed25519_signer.h"
#include "zemo_v2/container.h"

namespace support {

// A certificate for tests: its key seed and the identity its attestation binds.
struct TestCertificate {
  std::array<std::uint8_t, 32> seed{0x01, 0x02, 0x03, 0x04};  // certificate key seed
  std::string certificate_id = "cert-1";
  std::uint32_t certificate_version = 1;
  std::string app_id = "app.example";
  std::string app_name = "Example";
  std::string main_exe = "Example.exe";
};

// Re-signs `attestation` with the root seed (after a test changed a field).
inline void sign_attestation(crypto::CertificateAttestation& attestation,
                             const std::array<std::uint8_t, 32>& root_seed = kTestRootSeed) {
  auto message = crypto::build_certificate_message(attestation);
  if (!message) return;  // left unsigned: the test changed the form on purpose
  attestation.issuer_signature = crypto::encode_base64(ed25519_sign(root_seed, *message));
}

// A version-1 "zemo_sign" attestation for the certificate, issued by the root seed's key (the
// issuer key id is the hex SHA-256 of that key).
inline crypto::CertificateAttestation make_attestation(const TestCertificate& cert = {},
                                                       const std::array<std::uint8_t, 32>& root_seed = kTestRootSeed) {
  crypto::CertificateAttestation a;
  a.attestation_version = 1;
  a.issuer_key_id = crypto::sha256_hex(ed25519_public_key(root_seed));
  a.certificate_id = cert.certificate_id;
  a.certificate_version = cert.certificate_version;
  a.public_key = crypto::encode_base64(ed25519_public_key(cert.seed));
  a.app_id = cert.app_id;
  a.app_name = cert.app_name;
  a.main_exe = cert.main_exe;
  a.issued_at = "2026-01-01T00:00:00Z";
  a.expires_at = "2027-01-01T00:00:00Z";
  a.key_usage = "zemo_sign";
  sign_attestation(a, root_seed);
  return a;
}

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

}  // namespace support
