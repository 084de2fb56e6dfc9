// The executable version readers on arbitrary bytes: they must never read outside the input
// (the sanitizers watch), and no image can be both PE32 and PE32+.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "installer/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  const auto pe32 = installer::read_file_version_pe32(image);
  const auto pe64 = installer::read_file_version_pe64(image);
  if (pe32 && pe64) std::abort();
  if (pe32) (void)installer::format_file_version(*pe32);
  if (pe64) (void)installer::format_file_version(*pe64);
  return 0;
}
