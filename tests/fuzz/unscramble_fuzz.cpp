// Any byte string given to the unscrambler either comes back unchanged (no magic), fails with one
// of its three texts, or gives bytes whose SHA-256 is the frame's digest and which scramble back
// to the very same frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "crypto/digests.h"
#include "zemo_scramble/zemo_scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto out = zemo_scramble::unscramble_archive(input);
  const bool framed = size >= 8 && std::memcmp(data, "ZMOBIN02", 8) == 0;
  if (!out) {
    const auto& e = out.error();
    if (!framed) std::abort();
    if (e != "混淆包过短" && e != "混淆包校验失败" && e.rfind("不支持的混淆版本: ", 0) != 0) std::abort();
    return 0;
  }
  if (!framed) {
    if (out->size() != size || (size > 0 && std::memcmp(out->data(), data, size) != 0)) std::abort();
    return 0;
  }
  if (out->size() + zemo_scramble::kFrameOverhead != size) std::abort();
  const auto again = zemo_scramble::scramble_archive(*out);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
