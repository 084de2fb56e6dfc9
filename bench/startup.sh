#!/usr/bin/env bash
# Start-up and bridge benchmark of the real window under Xvfb (bench/startup/startup.mjs):
# exec to the window mapped and to the page's first command answered, the second launch's
# hand-over, the round trip of a trivial call (p50/p99) and the largest frame gap in the page
# while 8 packs run at once.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]    (defaults: build, 5; builds the program and x_window)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_build brisolet x_window
export BRISOLET_SOURCE_ROOT=$root BRISOLET_BUILD_ROOT=$build BRISOLET_PROGRAM=$build/brisolet \
  BRISOLET_X_WINDOW=$build/test/x_window BRISOLET_BENCH_RUNS=${2:-5}
exec dbus-run-session -- node "$root/bench/startup/startup.mjs"
