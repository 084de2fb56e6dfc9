// pack_and_sign_zemo of one folder against the store at BRISOLET_API_URL, several runs, with the
// time split into walk and archive, digest, store round trip and container, and the peak RSS of
// the runs above the idle process.
//   sign_bench SOURCE_DIR OUTPUT_FILE CERTIFICATE_ID ACCESS_TOKEN [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/pack_and_sign.h"

namespace {

// The double representation keeps the fraction: 1,500,000 ns gives 1.5, where whole milliseconds
// would give 1.
double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Linux reports ru_maxrss in KiB, hence the single division by 1024. It is a high-water mark that
// does not fall when memory is freed.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Takes a copy, so sorting leaves the caller's run order alone. Needs at least one value. An even
// count averages the middle two: 10, 12, 14, 40 gives 13.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: sign_bench SOURCE_DIR OUTPUT_FILE CERTIFICATE_ID ACCESS_TOKEN [RUNS]\n");
    return 2;
  }
  // Text that is not a number parses as 0 and is raised to 1, so the medians have a sample.
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  // Read before the first run, since the peak cannot come down again afterwards.
  const double idle = peak_mib();
  std::vector<double> walk, digest, store, container, total;
  std::uint64_t bytes = 0, files = 0;
  for (int i = 0; i <= runs; ++i) {  // run 0 warms the caches and is not counted
    store::PackAndSignTimings t;
    const auto start = std::chrono::steady_clock::now();
    // The token goes in ahead of the certificate id, the reverse of the command line.
    auto result = store::pack_and_sign_zemo(argv[1], argv[2], argv[4], argv[3], std::nullopt, &t);
    const auto whole = std::chrono::steady_clock::now() - start;
    if (!result) {
      std::fprintf(stderr, "pack_and_sign_zemo failed: %s\n", result.error().c_str());
      return 1;
    }
    // Overwritten on each run, so the rates below divide the last run's size by the median times.
    bytes = result->total_bytes;
    files = result->packed_count;
    if (i == 0) continue;
    walk.push_back(ms(t.walk_and_archive));
    digest.push_back(ms(t.digest));
    store.push_back(ms(t.store_round_trip));
    container.push_back(ms(t.container));
    total.push_back(ms(whole));
    std::printf("run %d: walk+archive %.1f ms, digest %.1f ms, store %.1f ms, container %.1f ms, whole %.1f ms\n", i,
                walk.back(), digest.back(), store.back(), container.back(), total.back());
  }
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("%llu files, %.1f MiB; medians of %d runs:\n", static_cast<unsigned long long>(files), mib, runs);
  std::printf("  walk and archive   %8.1f ms  (%.0f MiB/s)\n", median(walk), mib / (median(walk) / 1000));
  std::printf("  digest             %8.1f ms  (%.0f MiB/s)\n", median(digest), mib / (median(digest) / 1000));
  std::printf("  store round trip   %8.1f ms  (list, selection, signing request, reply checks)\n", median(store));
  std::printf("  container          %8.1f ms  (%.0f MiB/s: key, encryption, checks, write)\n", median(container),
              mib / (median(container) / 1000));
  // The median of the whole runs, which need not equal the sum of the medians above.
  std::printf("  whole run          %8.1f ms  (%.0f MiB/s)\n", median(total), mib / (median(total) / 1000));
  // The peak includes the warm-up run, and the ratio uses all of it, idle share included.
  std::printf("  peak RSS           %8.1f MiB (%.1f MiB above the idle process, %.3f x the archive)\n", peak_mib(),
              peak_mib() - idle, peak_mib() / mib);
  return 0;
}
