#!/usr/bin/env bash
# Typing and pointing in the real window under Xvfb with real X events (xdotool), beside the floor
# (bench/startup/bare_view.cpp --input: a bare window with one web view holding one text box) in
# the same environment (bench/typing/typing.mjs): medians of the CPU per key of the web and the UI
# process (20 keys 17 ms apart into an emptied field), the lag from the last key to the frame that
# shows the whole text, and the CPU of a pointer sweep over the form and the 4.5 s after it, on the
# installer form (App ID) and the pack form (源目录); then the web CPU per key of the first and the
# last rounds of some minutes of typing.
#
#   bench/typing.sh [BUILD_DIR]    (default build; builds the program, x_window and bare_view)
#   BRISOLET_BENCH_ROUNDS=7              rounds of typing per form (the sweeps: half as many, at least 3)
#   BRISOLET_BENCH_GROWTH_MINUTES=1      minutes of typing for the growth figure (0: none)
#   BRISOLET_BENCH_COMPOSITING=1         WebKit's compositing left to each window's own choice, as
#                                        `make run` leaves it (default: off, as the tests run); the
#                                        program composites only with a GPU, the bare views always
set -euo pipefail
. "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null || { echo "typing.sh needs xdotool (scripts/bootstrap test installs it)" >&2; exit 1; }
bench_build brisolet x_window bare_view
export BRISOLET_SOURCE_ROOT=$root BRISOLET_BUILD_ROOT=$build BRISOLET_PROGRAM=$build/brisolet \
  BRISOLET_X_WINDOW=$build/test/x_window BRISOLET_BARE_VIEW=$build/bench/bare_view
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
exec dbus-run-session -- node "$root/bench/typing/typing.mjs"
