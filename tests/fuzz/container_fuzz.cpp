// Feeds arbitrary bytes to the signed-container readers: header parser, layout check, strict
// manifest reader, payload decryption, and what offline verification does with a manifest that
// reads (signed message, attestation check). Must never crash, and a manifest that reads must
// write back and read again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/attestation.h"
#include "crypto/bytes.h"
#include "zemo_v2/container.h"
#include "zemo_v2/signature_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);

  // The manifest reader alone, on the raw bytes.
  if (auto info = zemo_v2::parse_signature_info(crypto::as_text(file))) {
    auto text = zemo_v2::serialize_signature_info(*info);
    if (text) {
      auto again = zemo_v2::parse_signature_info(*text);
      if (!again || !(*again == *info)) std::abort();
    }
  }

  auto header = zemo_v2::parse_zemo_v2_header(file);
  if (!header) return 0;
  if (!zemo_v2::check_zemo_v2_layout(*header, file.size())) return 0;
  if (auto manifest = zemo_v2::read_signature_manifest(file)) {
    const auto& a = manifest->certificate_attestation;
    (void)zemo_v2::build_signature_message(manifest->certificate_id, manifest->app_id, manifest->app_name,
                                           manifest->main_exe, manifest->file_hash, a);
    (void)crypto::verify_certificate_attestation(a);
  }
  (void)zemo_v2::decrypt_zemo_v2_payload(file);
  return 0;
}
