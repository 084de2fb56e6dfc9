// Preview of the three kinds of package against what each must read at the least (medians, warm
// page cache, peak RSS of the process that previews):
// - signed: the 180-byte header and the manifest; nothing of the payload is decrypted, hashed or
//   read, so the cost should not grow with it. Shown beside a plain read of the whole file.
// - scrambled: the archive header, and the whole file once for the CRC-32 and the digest that
//   must match before an answer is given. The floor reads the file in 4 MiB pieces into one
//   buffer and takes its SHA-256.
// - plain: the archive header only. Shown beside a plain read of the whole file.
//
//   preview_bench write signed|scrambled|plain MIB PATH    writes a package (not timed)
//   preview_bench measure PATH [REPETITIONS]                prints one line of figures
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/digests.h"
#include "package/asar_fixture.h"
#include "package/pack_web.h"
#include "package/package_file.h"
#include "package/preview.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/io_buffer.h"
#include "support/signed_fixture.h"
#include "zemo_v2/container.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A kB figure of /proc/self/status ("VmHWM" is the peak resident set, "VmRSS" the present one).
double status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(std::string(key).size() + 1)) / 1024;
  }
  return 0;
}

// The payload as a stream: a counter pattern, the same on every pass.
struct Generated {
  std::uint64_t total = 0;
  std::uint64_t at = 0;
  std::expected<std::size_t, std::string> operator()(std::span<std::uint8_t> into) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), total - at));
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((at + i) * 131 + 7 + ((at + i) >> 20));
    at += n;
    return n;
  }
};

bool write_generated(const fs::path& path, std::uint64_t size, const std::vector<std::uint8_t>& prefix) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  Generated data{size};
  while (auto n = *data(buffer)) out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

int write_package(const std::string& kind, std::uint64_t size, const fs::path& path) {
  if (kind == "signed") {
    auto failed = support::write_signed_package_streaming(path, size, [size] { return Generated{size}; });
    if (!failed.empty()) return std::fprintf(stderr, "write: %s\n", failed.c_str()), 1;
    return 0;
  }
  if (kind == "scrambled") {
    // Our packer's package of a folder that holds one file of the size.
    const fs::path source = path.string() + ".src";
    fs::create_directories(source);
    if (!write_generated(source / "payload.bin", size, {})) return std::fprintf(stderr, "write failed\n"), 1;
    auto packed = package::pack_web_to_zemo(source, path, std::nullopt, std::nullopt);
    fs::remove_all(source);
    if (!packed) return std::fprintf(stderr, "pack: %s\n", packed.error().c_str()), 1;
    return 0;
  }
  if (kind == "plain") {
    const auto header = fixture::asar_bytes(R"({"files":{"payload.bin":{"size":)" + std::to_string(size) + R"(,"offset":"0"}}})");
    return write_generated(path, size, header) ? 0 : (std::fprintf(stderr, "write failed\n"), 1);
  }
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}

// The least that checking a whole scrambled package costs: every byte read once into a reused
// buffer and hashed.
bool read_and_hash(const fs::path& path) {
  auto reader = platform::FileReader::open(path);
  if (!reader) return false;
  platform::IoBuffer buffer(std::size_t{4} << 20);
  crypto::Sha256Stream digest;
  for (;;) {
    auto got = reader->read_full(buffer.span());
    if (!got) return false;
    digest.update({buffer.data(), *got});
    if (*got < buffer.size()) break;
  }
  (void)digest.finish();
  return true;
}

int measure(const fs::path& path, int reps) {
  const double idle = status_mib("VmRSS:");
  (void)read_and_hash(path);  // warm the page cache
  std::vector<double> preview_ms;
  std::string kind = "?";
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    auto result = package::preview_zemo(path.string());
    auto t1 = Clock::now();
    if (!result) return std::fprintf(stderr, "preview: %s\n", result.error().c_str()), 1;
    kind = result->is_signed ? "signed" : result->is_obfuscated ? "scrambled" : "plain";
    preview_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Taken before the floor runs, which may hold the whole file.
  const double peak = status_mib("VmHWM:");
  std::vector<double> floor_ms;
  const bool scrambled = kind == "scrambled";
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    const bool ok = scrambled ? read_and_hash(path) : package::read_whole_file(path).has_value();
    auto t1 = Clock::now();
    if (!ok) return std::fprintf(stderr, "floor: read failed\n"), 1;
    floor_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double size_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  const double p = median(preview_ms);
  const double f = median(floor_ms);
  std::printf("%-9s %6.0f MiB  preview %9.3f ms (%7.0f MB/s)  %s %9.3f ms (%7.0f MB/s)  ratio %6.3f  "
              "peak RSS %5.1f MiB (idle %4.1f)\n",
              kind.c_str(), size_mb * 1e6 / (1 << 20), p, size_mb / p * 1e3,
              scrambled ? "floor (read+SHA-256)" : "whole-file read     ", f, size_mb / f * 1e3, p / f, peak, idle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) return write_package(argv[2], std::strtoull(argv[3], nullptr, 10) << 20, argv[4]);
  if (mode == "measure" && argc >= 3) return measure(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  std::fprintf(stderr,
               "usage: preview_bench write signed|scrambled|plain MIB PATH\n"
               "       preview_bench measure PATH [REPETITIONS]\n");
  return 2;
}
