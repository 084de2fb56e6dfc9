#!/usr/bin/env bash
# Peak memory and time of preview and inspection on packages whose archive header is really
# large, each answered by a process of its own (brisolet-invoke under /usr/bin/time):
# - packed: our packer's package of a folder of 1,000,000 one-byte files (1,000 folders of 1,000
#   files), a header of some 260 MB; the pack's own time and peak come first;
# - dense: a plain archive whose header lists 1,000,000 files in the fewest bytes the reader
#   takes (some 40 MB).
# A header is read whole, so these peaks grow with its length: the figures say by how much.
#
#   bench/large_header.sh [BUILD_DIR]   (default: build; builds brisolet-invoke)
# The files are written under /tmp/brisolet-bench-large-header and removed at the end.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
work=/tmp/brisolet-bench-large-header
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
bench_build brisolet-invoke
invoke=$build/test/brisolet-invoke

rm -rf "$work"
mkdir -p "$work/tree"
trap 'rm -rf "$work"' EXIT

echo "writing 1,000,000 files ..."
node -e '
  const fs = require("fs"), path = require("path");
  for (let d = 0; d < 1000; d++) {
    const dir = path.join(process.argv[1], "chunk" + String(d).padStart(3, "0"));
    fs.mkdirSync(dir);
    for (let f = 0; f < 1000; f++) fs.writeFileSync(path.join(dir, "file" + String(f).padStart(3, "0") + ".js"), "x");
  }
' "$work/tree"

# The four prefix words, the header of 1,000,000 files, then one byte of data for each.
awk 'BEGIN {
  printf "{\"files\":{"
  for (i = 0; i < 1000000; i++) printf "%s\"f%07d\":{\"size\":1,\"offset\":\"%d\"}", (i ? "," : ""), i, i
  printf "}}"
}' >"$work/header.json"
length=$(stat -c %s "$work/header.json")
le32() { printf "$(printf '\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
{
  le32 4
  le32 $((length + 8))
  le32 $((length + 4))
  le32 "$length"
  cat "$work/header.json"
  head -c 1000000 /dev/zero
} >"$work/dense.zemo"
rm "$work/header.json"

# run LABEL COMMAND ARGS: one line of peak RSS, seconds and the answer's length and start.
run() {
  local label=$1
  shift
  /usr/bin/time -f '%M %e' -o "$work/time" "$invoke" "$@" >"$work/answer" || true
  read -r peak seconds < <(tail -n 1 "$work/time")
  printf '%-20s peak %8.1f MiB %7.2f s  answer %10d bytes  %s\n' "$label" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$seconds" "$(stat -c %s "$work/answer")" "$(head -c 100 "$work/answer")"
}

run "pack packed" pack_web_to_zemo "{\"sourceDir\":\"$work/tree\",\"outputFile\":\"$work/packed.zemo\"}"
rm -rf "$work/tree"
printf 'packed.zemo: %d bytes; dense.zemo: %d bytes, header %d bytes\n' \
  "$(stat -c %s "$work/packed.zemo")" "$(stat -c %s "$work/dense.zemo")" "$length"
for file in packed dense; do
  for command in preview_zemo inspect_zemo; do
    run "$command $file" "$command" "{\"path\":\"$work/$file.zemo\"}"
  done
done
