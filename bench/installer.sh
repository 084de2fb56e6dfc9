#!/usr/bin/env bash
# Installer build benchmark: a whole `build_nsis_installer` through the command runner for an
# application folder of 200 MiB in 5,000 files of varied sizes (half random, half text, so the
# compressors have something to do), at compression levels 1 and 4, WebView2 skipped.
# The runner stamps nothing itself; this script takes the time of each "nsis-log" line as it
# arrives and splits the run into our own part (start to line 90: packing, checks, script; and
# line 95 to the end: size, clean-up) and the compiler's part (line 90 to line 95).
#
#   bench/installer.sh [BUILD_DIR]      (default: build; builds brisolet-invoke and nsis/)
# The tree is generated once under /tmp/brisolet-bench-installer and kept; remove it by hand.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
work=/tmp/brisolet-bench-installer
bench_build brisolet-invoke brisolet_nsis_layout

if [ ! -f "$work/tree-varied.done" ]; then
  rm -rf "$work"
  mkdir -p "$work/web" "$work/app"
  echo '<p>bench</p>' > "$work/web/index.html"
  python3 - "$work/app" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(5000)
total = 200 * 1024 * 1024
count = 5000
# Sizes vary as in a real application folder. (makensis compares every new file with each
# earlier one of the same size, so a tree of equal sizes measures that comparison instead.)
weights = [rng.uniform(0.05, 1.95) for _ in range(count)]
scale = total / sum(weights)
sizes = [int(w * scale) for w in weights]
sizes[-1] += total - sum(sizes)
text = (b"lorem ipsum dolor sit amet, consectetur adipiscing elit " * 4096)
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"d{i % 50:02d}", f"s{i % 7}")
    os.makedirs(folder, exist_ok=True)
    half = size // 2
    data = rng.randbytes(half) + text[: size - half]
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(data)
with open(os.path.join(root, "Bench.exe"), "wb") as f:
    f.write(b"MZ" + b"\0" * 1022)
PY
  touch "$work/tree-varied.done"
fi

for level in 1 4; do
  rm -rf "$work/out"
  args=$(cat <<JSON
{"sourceDir":"$work/web","outputFile":"$work/out/web.zemo","configDir":"$work",
 "nsisOptions":{"appDir":"$work/app","mainExe":"Bench.exe","appName":"Bench","appVersion":"1.0.0",
 "appId":"com.example.bench","outputDir":"$work/out","languages":["English"],
 "compressionLevel":$level,"webview2":{"mode":"skip"}}}
JSON
)
  node -e '
    const { spawn } = require("child_process");
    const t0 = process.hrtime.bigint();
    const ms = () => Number(process.hrtime.bigint() - t0) / 1e6;
    const child = spawn(process.argv[1], ["build_nsis_installer", process.argv[2]]);
    const at = {};
    let rest = "";
    child.stderr.on("data", (d) => {
      rest += d;
      let i;
      while ((i = rest.indexOf("\n")) >= 0) {
        const line = rest.slice(0, i); rest = rest.slice(i + 1);
        const p = JSON.parse(line).payload;
        if (p.level === "progress") at[p.message.split("|")[0]] = ms();
      }
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("close", (code) => {
      const end = ms();
      if (code !== 0) { console.error(out); process.exit(1); }
      const size = JSON.parse(out).installerSizeBytes;
      const compiler = at["95"] - at["90"];
      const own = at["90"] + (end - at["95"]);
      console.log(`level ${process.argv[3]}: total ${(end / 1000).toFixed(2)} s, compiler ${(compiler / 1000).toFixed(2)} s, ` +
                  `our own ${(own / 1000).toFixed(3)} s (to line 90: ${(at["90"] / 1000).toFixed(3)} s), installer ${(size / 1048576).toFixed(1)} MiB`);
    });
  ' "$build/test/brisolet-invoke" "$args" "$level"
done
