#!/usr/bin/env bash
# Pack-and-sign benchmark against the store stand-in on loopback (HTTPS with the test CA), on the
# packing benchmark's tree (bench/pack.sh, about 20,000 files, 700 MB):
#  1. pack_and_sign_zemo in one process (sign_bench), its time split into walk and archive,
#     digest, store round trip and container, so that the network step is seen apart from our
#     own work, with MB/s and the peak RSS above the idle process;
#  2. whole processes, runs interleaved in the same session: pack_and_sign_zemo and sign_zemo (of
#     the packed archive) through the command runner, next to packing alone (pack_web_to_zemo)
#     and the floor program (bench/package/pack_floor_bench.cpp); medians, MB/s, the ratios to
#     packing and to the floor, and each one's peak RSS.
#
#   bench/sign.sh [BUILD_DIR] [RUNS]    (defaults: build, 5)
# The tree is the one bench/pack.sh keeps under /tmp/brisolet-bench-pack (made by it when absent).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${2:-5}
tree=/tmp/brisolet-bench-pack/tree
out=/tmp/brisolet-bench-sign

[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
bench_build sign_bench brisolet-invoke pack_floor_bench
[ -f /tmp/brisolet-bench-pack/.complete ] || "$root/bench/pack.sh" "$build" 1 >/dev/null
invoke=$build/test/brisolet-invoke
floor=$build/bench/pack_floor_bench

export BRISOLET_BUILD_ROOT=$build
. "$root/tests/standins/start.sh"
standin_start STORE store.js
mkdir -p "$out"
trap '_standin_stop_all; rm -rf "$out"' EXIT
export BRISOLET_API_URL=$STORE_HTTPS_URL no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
token=standin-access-token
echo "build: $build; store stand-in at $STORE_HTTPS_URL"
"$build/bench/sign_bench" "$tree" "$out/signed.zemo" cert-demo "$token" "$runs"

bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
# timed NAME COMMAND...: runs the command under /usr/bin/time, appends "seconds kib" to $out/NAME.
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$out/time.txt" "$@" >"$out/answer.txt"
  cat "$out/time.txt" >>"$out/$name"
}
"$invoke" pack_web_to_zemo "{\"sourceDir\":\"$tree\",\"outputFile\":\"$out/packed.zemo\"}" >/dev/null
rm -f "$out"/{pack,pack_and_sign,sign,floor}
for i in $(seq 0 "$runs"); do
  timed pack "$invoke" pack_web_to_zemo "{\"sourceDir\":\"$tree\",\"outputFile\":\"$out/packed.zemo\"}"
  timed pack_and_sign "$invoke" pack_and_sign_zemo \
    "{\"sourceDir\":\"$tree\",\"outputFile\":\"$out/signed.zemo\",\"accessToken\":\"$token\",\"certificateId\":\"cert-demo\"}"
  grep -q '"signatureRecordId"' "$out/answer.txt" || { cat "$out/answer.txt" >&2; exit 1; }
  timed sign "$invoke" sign_zemo \
    "{\"asarPath\":\"$out/packed.zemo\",\"outputPath\":\"$out/resigned.zemo\",\"certificateId\":\"cert-demo\",\"appName\":\"\",\"appSignature\":\"\",\"accessToken\":\"$token\"}"
  grep -q '"signatureRecordId"' "$out/answer.txt" || { cat "$out/answer.txt" >&2; exit 1; }
  /usr/bin/time -f '%M' -o "$out/time.txt" "$floor" "$tree" "$out/out.floor" >"$out/floor.txt"
  read -r floor_seconds _ <"$out/floor.txt"
  echo "$floor_seconds $(cat "$out/time.txt")" >>"$out/floor"
  if [ "$i" -eq 0 ]; then  # the warm-up run is not counted
    for f in pack pack_and_sign sign floor; do : >"$out/$f"; done
  fi
done
sign_bytes=$(stat -c %s "$out/packed.zemo")
m() { cut -d' ' -f1 "$out/$1" | median; }
r() { cut -d' ' -f2 "$out/$1" | sort -n | tail -n 1; }
echo
echo "whole processes, $runs runs after one warm-up each, interleaved:"
awk -v p="$(m pack)" -v ps="$(m pack_and_sign)" -v s="$(m sign)" -v f="$(m floor)" -v b="$bytes" -v sb="$sign_bytes" \
    -v rp="$(r pack)" -v rps="$(r pack_and_sign)" -v rs="$(r sign)" -v rf="$(r floor)" 'BEGIN {
  printf "  pack_and_sign_zemo   median %6.2f s  %5.0f MB/s  peak RSS %4.0f MiB (%.3f x the tree)\n", ps, b / 1e6 / ps, rps / 1024, rps * 1024 / b
  printf "  sign_zemo (archive)  median %6.2f s  %5.0f MB/s  peak RSS %4.0f MiB (%.3f x the archive)\n", s, sb / 1e6 / s, rs / 1024, rs * 1024 / sb
  printf "  pack_web_to_zemo     median %6.2f s  %5.0f MB/s  peak RSS %4.0f MiB\n", p, b / 1e6 / p, rp / 1024
  printf "  floor program        median %6.2f s  %5.0f MB/s  peak RSS %4.0f MiB\n", f, b / 1e6 / f, rf / 1024
  printf "  pack-and-sign / pack:  %.2f   (it reads the files twice more: the digest the store signs, then the container)\n", ps / p
  printf "  pack-and-sign / floor: %.2f\n", ps / f
}'
for f in pack_and_sign sign pack floor; do echo "  $f, each run (s KiB): $(tr '\n' ';' <"$out/$f")"; done
