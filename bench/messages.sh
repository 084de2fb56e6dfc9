#!/usr/bin/env bash
# Large page calls against the real window under Xvfb (bench/messages/messages.mjs): how long a
# call with a huge name or huge arguments holds the window's loop, measured by second launches
# whose hand-over runs on that loop while the page posts.
#
#   bench/messages.sh [BUILD_DIR] [RUNS]   (defaults: build, 3; builds the program and x_window)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_build brisolet x_window
export BRISOLET_SOURCE_ROOT=$root BRISOLET_PROGRAM=$build/brisolet BRISOLET_X_WINDOW=$build/test/x_window \
  BRISOLET_BENCH_RUNS=${2:-3}
exec dbus-run-session -- node "$root/bench/messages/messages.mjs"
