#!/usr/bin/env bash
# Preview of a signed package at 1 MiB and 1 GiB against a plain read of the same file (medians,
# warm page cache, each size in its own process). The preview reads only the header and the
# manifest, so its time should be the same at both sizes.
#
#   bench/preview.sh [BUILD_DIR]      (default: build; configures and builds preview_bench)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_build preview_bench
"$build/bench/preview_bench" 1 21
"$build/bench/preview_bench" 1024 7
