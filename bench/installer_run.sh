#!/usr/bin/env bash
# What the installers we build cost the machines that run them: under Wine (amd64 target), the
# silent install, an upgrade in place and the uninstall of an application of 5,000 small files in
# 350 folders, each step timed over ROUNDS rounds (median and fastest). The steps do per-file work
# of their own beyond copying: the install looks at every path it will write (no link on the way),
# the upgrade removes what the earlier version listed, the uninstall what its own list names.
#
#   bench/installer_run.sh [BUILD_DIR]        (default: build; builds brisolet-invoke and nsis/)
#   ROUNDS=5                                  rounds (default 3)
#   BRISOLET_BENCH_TEMPLATE=file.nsi          another template to measure in its place, such as an
#                                             earlier one (git show REV:config/nsis/installer.nsi)
# The Wine prefix and the tree live under /tmp/brisolet-bench-installer-run, kept between runs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
work=/tmp/brisolet-bench-installer-run
rounds=${ROUNDS:-3}
bench_build brisolet-invoke
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
drive=$WINEPREFIX/drive_c

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work.display" 2>/dev/null &
xvfb_pid=$!
trap '"$wineserver" -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work.display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work.display")"

if [ ! -f "$work/tree.done" ]; then
  rm -rf "$work"
  mkdir -p "$work/web" "$work/app" "$work/bin/nsis"
  echo '<p>bench</p>' >"$work/web/index.html"
  x86_64-w64-mingw32-gcc -O1 -s -DEXIT_CODE=0 -o "$work/app/Bench.exe" "$root/tests/installer/wine/exit_with.c"
  python3 - "$work/app" <<'PY'
import os, sys
for i in range(5000):
    folder = os.path.join(sys.argv[1], f"d{i % 50:02d}", f"s{i % 7}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:05d}.txt"), "w") as f:
        f.write(f"file {i}\n" * 8)
PY
  WINEARCH=win64 "$wine64" wineboot -i >/dev/null 2>&1 || true
  "$wineserver" -w
  touch "$work/tree.done"
fi
"$wineserver" -p

# The runner beside a compiler for the amd64 target and the template measured.
cp "$build/test/brisolet-invoke" "$work/bin/brisolet-invoke"
cp "${BRISOLET_BENCH_TEMPLATE:-$root/config/nsis/installer.nsi}" "$work/bin/nsis/installer.nsi"
printf '#!/bin/sh\nexec /usr/bin/makensis -XTarget\\ amd64-unicode "$@"\n' >"$work/bin/nsis/makensis"
chmod +x "$work/bin/nsis/makensis"
rm -rf "$work/out"
"$work/bin/brisolet-invoke" build_nsis_installer "{\"sourceDir\":\"$work/web\",\"outputFile\":\"$work/out/web.zemo\",
  \"configDir\":\"$work\",\"nsisOptions\":{\"appDir\":\"$work/app\",\"mainExe\":\"Bench.exe\",\"appName\":\"RunBench\",
  \"appVersion\":\"1.0.0\",\"appId\":\"com.example.runbench\",\"outputDir\":\"$work/out\",\"languages\":[\"English\"],
  \"compressionLevel\":1,\"webview2\":{\"mode\":\"skip\"}}}" >/dev/null 2>&1
setup=$work/out/RunBench-1.0.0-setup.exe

seconds() {  # seconds COMMAND...: runs it to its end and prints its wall time
  local start end
  start=$(date +%s%N)
  timeout 600 "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
: >"$work/times"
for round in $(seq "$rounds"); do
  rm -rf "$drive/RunBench"
  echo "install $(seconds "$wine64" "$setup" /S '/D=C:\RunBench')" >>"$work/times"
  echo "upgrade $(seconds "$wine64" "$setup" /S '/D=C:\RunBench')" >>"$work/times"
  # As Programs and Features runs it: a copy elsewhere, in place of the folder's own.
  cp "$drive/RunBench/"uninstall-*.exe "$drive/uninstall-copy.exe"
  echo "uninstall $(seconds "$wine64" 'C:\uninstall-copy.exe' /S '_?=C:\RunBench')" >>"$work/times"
  [ ! -e "$drive/RunBench" ] || { echo "the uninstall left $drive/RunBench" >&2; exit 1; }
done
for step in install upgrade uninstall; do
  printf '%-9s median %s s, fastest %s s (%s rounds)\n' "$step" \
    "$(awk -v s=$step '$1 == s {print $2}' "$work/times" | median)" \
    "$(awk -v s=$step '$1 == s {print $2}' "$work/times" | sort -n | head -1)" "$rounds"
done
