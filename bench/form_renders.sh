#!/usr/bin/env bash
# Component renders and script time per keystroke on the installer form and the packing form, in
# headless chromium on the mock-shell build of the page (bench/form_renders/form_renders.mjs).
#
#   bench/form_renders.sh [RUNS]    (default 7 rounds of 20 keys per form; BRISOLET_BENCH_ALL=1
#                                    also lists the renders of the last round by component)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/ui"
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
npx vite build --mode e2e --outDir dist-e2e --logLevel warn
BRISOLET_BENCH_RUNS=${1:-7} exec node "$root/bench/form_renders/form_renders.mjs"
