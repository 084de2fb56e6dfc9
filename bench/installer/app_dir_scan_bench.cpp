// scan_app_dir on a generated tree of 100,000 entries in the temporary folder (100 folders, each
// with 9 subfolders of 110 files, every tenth an executable). Prints the median, fastest and
// slowest of the runs with a warm cache; the tree is removed afterwards.
//   app_dir_scan_bench [runs]      (default 11)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "installer/app_dir_scan.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const support::TempTree tree;  // removed with everything in it on every way out
  const fs::path& root = tree.root();
  std::size_t expected_exe = 0;
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 9; ++b) {
      const fs::path folder = root / fmt::format("module_{:03}", a) / fmt::format("part_{}", b);
      fs::create_directories(folder);
      for (int c = 0; c < 110; ++c) {
        const bool exe = c % 10 == 0;
        expected_exe += exe ? 1 : 0;
        const std::string name = folder / fmt::format("file_{:03}.{}", c, exe ? "exe" : "dll");
        if (!std::ofstream(name, std::ios::binary)) {
          std::perror(name.c_str());
          return 1;
        }
      }
    }
  }

  std::vector<double> times;
  int status = 0;
  for (int i = 0; i <= runs; ++i) {  // the first run only warms the cache
    const auto start = std::chrono::steady_clock::now();
    const auto result = installer::scan_app_dir(root.string());
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result || result->all_files.size() != 100000 || result->exe_files.size() != expected_exe) {
      std::fprintf(stderr, "unexpected result: %s\n", result ? "wrong counts" : result.error().c_str());
      status = 1;
      break;
    }
    if (i > 0) times.push_back(took.count());
  }
  if (status != 0) return status;

  std::sort(times.begin(), times.end());
  std::printf(
      "scan_app_dir, 100000 entries (%zu executables), %d runs: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
      expected_exe, runs, times[times.size() / 2], times.front(), times.back());
  return 0;
}
