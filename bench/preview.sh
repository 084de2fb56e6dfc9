#!/usr/bin/env bash
# Preview of a signed, a scrambled and a plain package at 1 MiB and 1 GiB (medians, warm page
# cache, each package previewed in its own process, whose peak RSS is shown beside its idle one).
# A signed or plain package's preview reads only its headers, so its time should be the same at
# both sizes; a scrambled one's must check the CRC-32 and the digest over the whole file, and is
# shown beside that floor (one read into a reused buffer and one SHA-256). `asar list` of the
# plain archive is the peer's figure for reading an archive header.
#
#   bench/preview.sh [BUILD_DIR] [REPETITIONS]   (defaults: build, 7; builds preview_bench)
# The packages are written under /tmp/brisolet-bench-preview and removed after each size.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
reps=${2:-7}
asar=${BRISOLET_NODE_MODULES:-$root/tests/node/node_modules}/.bin/asar
work=/tmp/brisolet-bench-preview
bench_build preview_bench
program=$build/bench/preview_bench


rm -rf "$work"
mkdir -p "$work"
for mib in 1 1024; do
  for kind in signed scrambled plain; do
    "$program" write "$kind" "$mib" "$work/$kind.zemo"
    "$program" measure "$work/$kind.zemo" "$reps"
  done
  if [ -x "$asar" ]; then
    times=()
    for _ in $(seq 1 "$reps"); do
      start=$(date +%s%N)
      "$asar" list "$work/plain.zemo" >/dev/null
      times+=("$(( ($(date +%s%N) - start) / 1000 ))")
    done
    printf 'asar list %6d MiB  median %9.3f ms (node start-up included)\n' "$mib" \
      "$(printf '%s\n' "${times[@]}" | median | awk '{print $1 / 1000}')"
  fi
  rm -f "$work"/*.zemo
done
rm -rf "$work"
