#!/usr/bin/env bash
# Start-up and bridge benchmark of the real window under Xvfb (bench/startup/startup.mjs):
# exec to the window mapped and to the page's first command answered, side by side with the
# floor (bench/startup/bare_view.cpp: a bare window with one web view whose inline page posts
# one message), run interleaved in the same environment; the second launch's hand-over, the
# round trip of a trivial call (p50/p99) and the largest frame gap in the page while 8 packs
# run at once.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]    (defaults: build, 5; builds the program, x_window and
#                                           bare_view; BRISOLET_BENCH_ALL=1 lists every run)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_build brisolet x_window bare_view
export BRISOLET_SOURCE_ROOT=$root BRISOLET_BUILD_ROOT=$build BRISOLET_PROGRAM=$build/brisolet \
  BRISOLET_X_WINDOW=$build/test/x_window BRISOLET_BARE_VIEW=$build/bench/bare_view \
  BRISOLET_BENCH_RUNS=${2:-5}
exec dbus-run-session -- node "$root/bench/startup/startup.mjs"
