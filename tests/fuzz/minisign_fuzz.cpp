// Fuzzes the minisign readers the updater checks a download with. Each input is tried as the
// signature file (against the update key the stand-ins sign with), as the public-key file
// (against a signature that key made), and as the Base64 text the manifest carries. Never crashes,
// and the known-good pair keeps verifying.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/bytes.h"
#include "shell/updater/minisign.h"

namespace {

// tests/standins/update-key/minisign.pub, and its prehashed signature of kSigned (the seed
// "prehashed.minisig").
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key EAA68CB426C74F2E\n"
    "RWQuT8cmtIym6ryEhC5hGdydm+I2zhENFflogv977W8AM4M3ybVZkzFI\n";
constexpr std::string_view kSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RUQuT8cmtIym6oCSO9dtWfhXyoI+5i92u43CC+ghmFqPH1DJP/P+8cdb4JTempj/NgS9oT70vqK3MKvsoY0Q9JYCzVA1C12cFAo=\n"
    "trusted comment: brisolet test\n"
    "9MKrD2FDtruoead6H49Imqk03scly6Q2vTw8pL3LWzYoUpkJo5irgbwk7DGlj1Rh72hx0V0iGl4oLqsEoozLAA==\n";
constexpr std::string_view kSigned = "brisolet fuzz update\n";

std::string base64(std::string_view text) { return crypto::encode_base64(crypto::as_bytes(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = base64(kKeyFile);
  static const std::string signature = base64(kSignatureFile);
  static const bool known_good = [] {
    if (!shell::verify_minisign(key, signature, crypto::as_bytes(kSigned))) std::abort();
    return true;
  }();
  (void)known_good;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = base64(input);
  (void)shell::verify_minisign(key, encoded, crypto::as_bytes(kSigned));
  (void)shell::verify_minisign(encoded, signature, crypto::as_bytes(kSigned));
  (void)shell::verify_minisign(key, input, crypto::as_bytes(kSigned));
  return 0;
}
