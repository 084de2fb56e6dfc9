#!/usr/bin/env bash
# Packing benchmark: a web-build-like tree (20,000 files of 1-64 KiB in nested folders plus a few
# files of several MiB), packed by our packer (`pack_web_to_zemo` through the command runner),
# by `asar pack` of the npm tool in tests/node and by the floor program (bench/package/
# pack_floor_bench.cpp: one read, a digest per file, one digest of everything, one write), runs
# interleaved in the same session. Prints the three medians, the ratios, MB/s and peak RSS.
#
#   bench/pack.sh [BUILD_DIR] [RUNS]    (defaults: build, 5; builds brisolet-invoke)
# BRISOLET_BENCH_INVOKE names another runner to measure in place of the build's (e.g. an older
# build, for figures before and after a change).
# The tree is generated once under /tmp/brisolet-bench-pack and kept for later runs; remove it
# by hand. Nothing is written into the source tree.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${2:-5}
asar=${BRISOLET_NODE_MODULES:-$root/tests/node/node_modules}/.bin/asar
work=/tmp/brisolet-bench-pack
tree=$work/tree

[ -x "$asar" ] || { echo "asar not found at $asar: run scripts/bootstrap test" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
bench_build brisolet-invoke pack_floor_bench
invoke=${BRISOLET_BENCH_INVOKE:-$build/test/brisolet-invoke}
floor=$build/bench/pack_floor_bench

if [ ! -f "$work/.complete" ]; then
  rm -rf "$work"
  mkdir -p "$tree"
  echo "generating the tree in $tree ..."
  node -e '
    const fs = require("fs"), path = require("path"), crypto = require("crypto");
    const root = process.argv[1];
    // A fixed seed stream: the same tree on every machine.
    let state = 0x9e3779b9;
    const next = () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0);
    const block = Buffer.alloc(1 << 20);
    for (let i = 0; i < block.length; i += 64) {
      crypto.createHash("sha512").update(String(i)).digest().copy(block, i);
    }
    const dirs = ["assets", "js", "css", "img", "fonts", "locales", "vendor"];
    let files = 0;
    for (let a = 0; a < 20; a++) {
      for (let b = 0; b < 10; b++) {
        const dir = path.join(root, dirs[a % dirs.length] + a, "chunk" + b);
        fs.mkdirSync(dir, {recursive: true});
        for (let c = 0; c < 100; c++) {
          const size = 1024 + (next() % (63 * 1024 + 1));
          const start = next() % (block.length - size);
          fs.writeFileSync(path.join(dir, "file" + c + (c % 3 ? ".js" : ".png")), block.subarray(start, start + size));
          files++;
        }
      }
    }
    for (const mib of [4, 8, 16, 24]) {
      const big = Buffer.alloc(mib << 20);
      for (let i = 0; i < big.length; i += block.length) block.copy(big, i);
      fs.writeFileSync(path.join(root, "media-" + mib + "MiB.bin"), big);
      files++;
    }
    fs.writeFileSync(path.join(root, "index.html"), "<!doctype html><script src=js1/chunk0/file1.js></script>");
    console.log(files + 1, "files");
  ' "$tree"
  touch "$work/.complete"
fi

files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "tree: $files files, $bytes bytes; build: $build; $runs runs after one warm-up each"


ours=()
rss=()
theirs=()
floors=()
floor_rss=()
for i in $(seq 0 "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$invoke" pack_web_to_zemo "{\"sourceDir\":\"$tree\",\"outputFile\":\"$work/out.zemo\"}" >"$work/answer.json"
  read -r seconds kib <"$work/time.txt"
  /usr/bin/time -f '%e' -o "$work/time2.txt" "$asar" pack "$tree" "$work/out.asar" >/dev/null
  their=$(cat "$work/time2.txt")
  /usr/bin/time -f '%M' -o "$work/time3.txt" "$floor" "$tree" "$work/out.floor" >"$work/floor.txt"
  read -r floor_seconds _ <"$work/floor.txt"
  if [ "$i" -gt 0 ]; then
    ours+=("$seconds")
    rss+=("$kib")
    theirs+=("$their")
    floors+=("$floor_seconds")
    floor_rss+=("$(cat "$work/time3.txt")")
  fi
done
cat "$work/answer.json"

ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
floor_median=$(printf '%s\n' "${floors[@]}" | median)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
floor_rss_max=$(printf '%s\n' "${floor_rss[@]}" | sort -n | tail -n 1)
awk -v o="$ours_median" -v t="$theirs_median" -v f="$floor_median" -v b="$bytes" -v r="$rss_max" -v fr="$floor_rss_max" 'BEGIN {
  printf "ours (pack_web_to_zemo): median %.2f s, %.0f MB/s\n", o, b / 1e6 / o
  printf "asar pack 3.4.1:         median %.2f s, %.0f MB/s\n", t, b / 1e6 / t
  printf "floor program:           median %.2f s, %.0f MB/s\n", f, b / 1e6 / f
  printf "ratio asar / ours:       %.2f   (target: at least 8)\n", t / o
  printf "ratio ours / floor:      %.2f   (target: at most 1.5)\n", o / f
  printf "our peak RSS:            %.0f MiB (%.2f x the tree); the floor%s: %.0f MiB\n", r / 1024, r * 1024 / b, "\x27s", fr / 1024
}'
echo "ours, each run (s):   ${ours[*]}"
echo "asar, each run (s):   ${theirs[*]}"
echo "floor, each run (s):  ${floors[*]}"
rm -f "$work/out.zemo" "$work/out.asar" "$work/out.floor"
