#!/usr/bin/env bash
# Peak memory of preview and inspection on hostile files, each answered by a process of its own
# (brisolet-invoke under /usr/bin/time): a sparse file of 3 GiB behind the scrambled magic, whose
# checksum fails once the whole file has been read; a sparse plain archive of 3 GiB whose header
# length says 2 GiB (past the 512 MiB header limit); and a sparse signed package of 3 GiB whose
# manifest length says all of it (preview only: inspection has no signed branch). Every answer is
# a message, so the peak should be that of the read buffer, not that of the file or of a header.
# (A header that is really large is read whole: bench/large_header.sh measures that.)
#
#   bench/hostile_preview.sh [BUILD_DIR]   (default: build; builds brisolet-invoke)
# The files are written under /tmp/brisolet-bench-hostile and removed at the end.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
work=/tmp/brisolet-bench-hostile
bench_build brisolet-invoke
invoke=$build/test/brisolet-invoke

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# "ZMOBIN02", version 2, a digest of zeros, then a hole up to 3 GiB.
printf 'ZMOBIN02\002' >"$work/sparse.zemo"
head -c 32 /dev/zero >>"$work/sparse.zemo"
truncate -s 3G "$work/sparse.zemo"

le32() { printf "$(printf '\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }

# The four prefix words, the last saying 2 GiB, then a hole up to 3 GiB.
{
  le32 4
  le32 $(((2 << 30) + 8))
  le32 $(((2 << 30) + 4))
  le32 $((2 << 30))
} >"$work/long.zemo"
truncate -s 3G "$work/long.zemo"

# The golden signed package's header with a manifest of 3 GiB less the header and a payload of 16
# bytes (the tag alone) after it, then the hole for them.
golden=$root/tests/golden/signed_container.zemo
manifest=$(((3 << 30) - 180 - 16))
{
  head -c 164 "$golden"
  le32 $((180 + manifest))
  le32 16
  le32 "$manifest"
  tail -c +177 "$golden" | head -c 4
} >"$work/signed.zemo"
truncate -s 3G "$work/signed.zemo"

for command in preview_zemo inspect_zemo; do
  for file in sparse long signed; do
    [ "$command/$file" = inspect_zemo/signed ] && continue
    # A message is a failure to brisolet-invoke (exit code 1); time then adds a line before ours.
    /usr/bin/time -f '%M %e' -o "$work/time" "$invoke" "$command" "{\"path\":\"$work/$file.zemo\"}" \
      >"$work/answer" || true
    read -r peak seconds < <(tail -n 1 "$work/time")
    printf '%-12s %-7s peak %8.1f MiB %7.2f s  %s\n' "$command" "$file" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
      "$seconds" "$(head -c 160 "$work/answer")"
  done
done
