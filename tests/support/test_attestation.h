#pragma once
// Certificate attestations for tests, signed by the development root (or another seed): for
// modules that link crypto. signed_fixture.h adds manifests and containers on top.

#include <array>
#include <cstdint>
#include <string>

#include "crypto/attestation.h"
#include "crypto/base64.h"
#include "crypto/digests.h"
#include "support/ed25519_signer.h"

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

}  // namespace support
