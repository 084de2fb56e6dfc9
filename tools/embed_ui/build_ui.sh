#!/usr/bin/env bash
# Builds the front end in ui/ for embedding: installs its npm packages when package-lock.json
# changed since the last install (the stamp scripts/bootstrap keeps), then runs its build into
# OUT_DIR with the settings in SETTINGS (NAME=value lines of the build's own VITE_ variables). The
# build also writes the list of the npm packages in the bundle to PACKAGES (vite.config.ts).
#   build_ui.sh UI_DIR OUT_DIR SETTINGS PACKAGES
set -euo pipefail
ui=$1
out=$2
settings=$3
packages=$4
cd "$ui"
# Each line is taken as it stands, never run: a value is text, whatever characters it holds.
while IFS='=' read -r name value; do
  [ -n "$name" ] && export "$name=$value"
done <"$settings"
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
BRISOLET_BUNDLE_PACKAGES=$packages npm run build --silent -- --outDir "$out" --emptyOutDir
