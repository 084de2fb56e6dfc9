#!/usr/bin/env bash
# Preview of a signed package at 1 and 512 MiB against a plain read of the same file (medians,
# warm page cache, each size in its own process).
#
#   bench/preview.sh [BUILD_DIR]      (default: build; configures and builds preview_bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target preview_bench >/dev/null
"$build/bench/preview_bench" 1 21
"$build/bench/preview_bench" 512 7
