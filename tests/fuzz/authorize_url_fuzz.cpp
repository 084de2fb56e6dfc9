// Fuzzes the web address reader behind the authorize address: it never crashes, and what it
// writes reads back to the same text (a browser's serialization is stable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = net::parse_web_url(input);
  if (!url) return 0;
  net::append_query_pairs(*url, {{"state", std::string(input)}});
  const std::string once = net::serialize_web_url(*url);
  auto again = net::parse_web_url(once);
  if (!again || net::serialize_web_url(*again) != once) std::abort();
  return 0;
}
