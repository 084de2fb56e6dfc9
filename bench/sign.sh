#!/usr/bin/env bash
# Pack-and-sign benchmark: pack_and_sign_zemo of the packing benchmark's tree (bench/pack.sh,
# about 20,000 files) against the store stand-in on loopback (HTTPS with the test CA), with the
# time split into walk and archive, digest, store round trip and container, so that the network
# step is seen apart from our own work.
#
#   bench/sign.sh [BUILD_DIR] [RUNS]    (defaults: build, 5)
# The tree is the one bench/pack.sh keeps under /tmp/brisolet-bench-pack (made by it when absent).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${2:-5}
tree=/tmp/brisolet-bench-pack/tree
out=/tmp/brisolet-bench-sign

bench_build sign_bench
[ -f /tmp/brisolet-bench-pack/.complete ] || "$root/bench/pack.sh" "$build" 1 >/dev/null

export BRISOLET_BUILD_ROOT=$build
. "$root/tests/standins/start.sh"
standin_start STORE store.js
mkdir -p "$out"
trap '_standin_stop_all; rm -rf "$out"' EXIT
export BRISOLET_API_URL=$STORE_HTTPS_URL no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
echo "build: $build; store stand-in at $STORE_HTTPS_URL"
"$build/bench/sign_bench" "$tree" "$out/signed.zemo" cert-demo standin-access-token "$runs"
