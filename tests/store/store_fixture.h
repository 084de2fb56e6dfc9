#pragma once
// Certificates and signing replies made with the development root and a test certificate key,
// for the store tests that need no stand-in.

#include <string>

#include "crypto/base64.h"
#include "crypto/digests.h"
#include "store/certificates.h"
#include "store/signing_exchange.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace store_test {

// A certificate as the list gives it, its attestation signed by the development root.
inline store::CertificateData signed_certificate(const support::TestCertificate& cert = {}) {
  store::CertificateData c;
  c.certificate_id = cert.certificate_id;
  c.certificate_version = cert.certificate_version;
  c.issuance_type = "developer";
  c.app_id = cert.app_id;
  c.app_name = cert.app_name;
  c.main_exe = cert.main_exe;
  c.public_key = crypto::encode_base64(support::ed25519_public_key(cert.seed));
  c.public_key_fingerprint = "sha256:fingerprint";
  c.certificate_attestation = support::make_attestation(cert);
  c.algorithm = "Ed25519";
  c.status = "active";
  c.issued_at = "2026-01-01T00:00:00Z";
  c.expires_at = "2027-01-01T00:00:00Z";
  c.can_sign = true;
  return c;
}

inline constexpr const char* kRequestId = "0b7e4d62-3c1a-4f7e-9a55-2d8c6b1e0f34";

// The digest text of "payload".
inline std::string payload_digest() { return "sha256:" + crypto::sha256_hex(crypto::as_bytes("payload")); }

// Signs the reply's signed message with the certificate's key (after a test changed fields).
inline void sign_reply(store::SignData& reply, const std::string& digest,
                       const support::TestCertificate& cert = {}) {
  const auto& info = reply.signature_info;
  auto message = zemo_v2::build_signature_message(info.certificate_id, info.app_id, info.app_name, info.main_exe, digest,
                                                  info.certificate_attestation);
  if (!message) return;
  reply.signature = crypto::encode_base64(support::ed25519_sign(cert.seed, *message));
}

// The reply a sound store gives for the certificate, the digest and the request id.
inline store::SignData sound_reply(const store::CertificateData& certificate, const std::string& digest = payload_digest(),
                                   const support::TestCertificate& cert = {}) {
  store::SignData reply;
  auto& i = reply.signature_info;
  i.id = "sig-1";
  i.signature_version = 3;
  i.certificate_id = certificate.certificate_id;
  i.certificate_version = certificate.certificate_version;
  i.public_key_fingerprint = certificate.public_key_fingerprint;
  i.certificate_attestation = *certificate.certificate_attestation;
  i.app_id = certificate.app_id;
  i.app_name = certificate.app_name;
  i.app_signature = certificate.app_id;
  i.main_exe = *certificate.main_exe;
  i.asar_hash = digest;
  i.file_hash = digest;
  i.signed_at = "2026-12-15T22:00:00Z";
  i.nonce = "n-1";
  i.request_id = kRequestId;
  i.signature_algorithm = "Ed25519";
  i.hash_algorithm = "SHA256";
  i.signer_id = "user-1";
  i.signer_name = "Dev";
  i.signer_email = "dev@example.invalid";
  sign_reply(reply, digest, cert);
  return reply;
}

}  // namespace store_test
