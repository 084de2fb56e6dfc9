#!/usr/bin/env bash
# Builds the front end in ui/ for embedding: installs its npm packages when package-lock.json
# changed since the last install (the stamp scripts/bootstrap keeps), then runs its build, which
# writes ui/dist.
set -euo pipefail
ui=$1
cd "$ui"
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
npm run build --silent
