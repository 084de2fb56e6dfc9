# Shared setup of the benchmark scripts, sourced right after `set -euo pipefail`:
#   . "$(dirname "$0")/lib.sh"
# Sets `root` (the source tree) and `build` (the script's first argument, default $root/build).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}

# bench_build TARGET...: configures $build for optimised builds with the tests (whose fixtures
# and tools the benchmarks share) when it holds no build yet, then builds the targets.
bench_build() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISOLET_TESTS=ON >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}

# median: the median of the numbers on standard input, one per line.
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
