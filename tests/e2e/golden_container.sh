#!/usr/bin/env bash
# The committed golden container is exactly what its Node script builds: regenerate it into a
# temporary folder and compare byte for byte, so the fixture the unit tests compare our writer
# against cannot drift from its independent source.
set -euo pipefail
root=${BRISOLET_SOURCE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
node "$root/tests/golden/make_signed_container.js" "$out"
for f in signed_container.zemo signed_container.json; do
  cmp "$out/$f" "$root/tests/golden/$f" || { echo "tests/golden/$f differs from what the script builds" >&2; exit 1; }
done
echo "golden container: ok"
