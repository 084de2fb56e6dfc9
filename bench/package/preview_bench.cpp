// Preview of a signed package against a plain read of the same file: the preview reads only the
// 180-byte header and the manifest (nothing is decrypted, hashed or even read of the payload),
// so its cost should not grow with the payload, while the read's does.
//
//   preview_bench MIB [REPETITIONS]    prints the medians, warm page cache
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "package/package_file.h"
#include "package/preview.h"
#include "platform/file_write.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A signed container the strict readers accept, made with the tests' fixtures.
std::vector<std::uint8_t> make_container(std::size_t payload_size) {
  std::vector<std::uint8_t> payload(payload_size);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
  auto container = support::make_signed_container(payload);
  if (!container) {
    std::fprintf(stderr, "write_zemo_v2: %s\n", container.error().c_str());
    std::exit(1);
  }
  return std::move(*container);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: preview_bench MIB [REPETITIONS]\n");
    return 2;
  }
  const std::size_t mib = std::strtoull(argv[1], nullptr, 10);
  const int reps = argc > 2 ? std::atoi(argv[2]) : 7;
  const auto path = std::filesystem::temp_directory_path() / ("brisolet-preview-bench-" + std::to_string(mib) + ".zemo");
  {
    const auto container = make_container(mib << 20);
    if (auto written = platform::write_file_atomically(path, container); !written) {
      std::fprintf(stderr, "write: %s\n", written.error().c_str());
      return 1;
    }
  }
  (void)package::read_whole_file(path);  // warm the page cache

  std::vector<double> read_ms, preview_ms;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    auto bytes = package::read_whole_file(path);
    auto t1 = Clock::now();
    if (!bytes) return 1;
    read_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    auto result = package::preview_zemo(path.string());
    auto t1 = Clock::now();
    if (!result) {
      std::fprintf(stderr, "preview: %s\n", result.error().c_str());
      return 1;
    }
    preview_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // The preview's own steps on bytes already in memory: what it adds to the read, measured
  // without the read's page faults and copies, which dominate the two medians above.
  std::vector<double> parse_us;
  {
    const auto bytes = package::read_whole_file(path);
    if (!bytes) return 1;
    for (int i = 0; i < reps * 10; ++i) {
      auto t0 = Clock::now();
      auto header = zemo_v2::parse_zemo_v2_header(*bytes);
      auto manifest = zemo_v2::read_signature_manifest(*bytes);
      auto pretty = manifest ? zemo_v2::serialize_signature_info_pretty(*manifest)
                             : std::expected<std::string, std::string>(std::unexpected(manifest.error()));
      auto t1 = Clock::now();
      if (!header || !pretty) return 1;
      parse_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  std::filesystem::remove(path);
  const double r = median(read_ms);
  const double p = median(preview_ms);
  std::printf("%4zu MiB  read %9.3f ms (%6.0f MB/s)  preview %9.3f ms  difference %+9.3f ms  "
              "header+manifest on the bytes %7.1f us\n",
              mib, r, static_cast<double>(mib << 20) / 1e3 / r, p, p - r, median(parse_us));
  return 0;
}
