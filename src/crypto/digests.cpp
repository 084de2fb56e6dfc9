#include "crypto/digests.h"

#include "text/ascii.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace crypto {
namespace {

constexpr std::string_view kDigestPrefix = "sha256:";
constexpr const char* kHexDigits = text::kLowerHexDigits;
constexpr int hex_value(char c) { return text::hex_digit_value(c); }

}  // namespace

Sha256 sha256(ByteView bytes) {
  Sha256 out{};
  unsigned int length = 0;
  // EVP_Digest takes a size_t length, so inputs above 4 GiB are hashed whole. It fails only when
  // the library cannot allocate its context; a digest has no failure text to report, so that
  // is fatal.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size())
    std::abort();
  return out;
}

// The library's context type stands behind the opaque one of the header.
struct Sha256Stream::Context {};

void Sha256Stream::Free::operator()(Context* context) const {
  EVP_MD_CTX_free(reinterpret_cast<EVP_MD_CTX*>(context));
}

Sha256Stream::Sha256Stream() : context_(reinterpret_cast<Context*>(EVP_MD_CTX_new())) {
  // As for `sha256`: only an allocation can fail here, and a digest has no failure to report.
  if (!context_ || EVP_DigestInit_ex(reinterpret_cast<EVP_MD_CTX*>(context_.get()), EVP_sha256(), nullptr) != 1)
    std::abort();
}

void Sha256Stream::update(ByteView bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(reinterpret_cast<EVP_MD_CTX*>(context_.get()), bytes.data(), bytes.size()) != 1)
    std::abort();
}

Sha256 Sha256Stream::finish() {
  Sha256 out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(reinterpret_cast<EVP_MD_CTX*>(context_.get()), out.data(), &length) != 1 ||
      length != out.size())
    std::abort();
  return out;
}

std::string sha256_hex(ByteView bytes) { return hex_lower(sha256(bytes)); }

std::string hex_lower(ByteView bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::expected<std::string, std::string> normalize_sha256_hash(std::string_view text) {
  // Only the lower-case prefix is recognised, and only once.
  if (text.starts_with(kDigestPrefix)) text.remove_prefix(kDigestPrefix.size());
  if (text.size() != 64) return std::unexpected("无效的 SHA-256 哈希");
  std::string out(kDigestPrefix);
  out.reserve(kDigestPrefix.size() + 64);
  for (char c : text) {
    const int v = hex_value(c);
    if (v < 0) return std::unexpected("无效的 SHA-256 哈希");
    out.push_back(kHexDigits[v]);
  }
  return out;
}

std::expected<Bytes, std::string> decode_hex(std::string_view text) {
  // A non-ASCII byte anywhere is reported as a length fault, whatever the length.
  if (text.size() % 2 != 0) return std::unexpected("无效的十六进制长度");
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected("无效的十六进制长度");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::unexpected("无效的十六进制字符");
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace crypto
