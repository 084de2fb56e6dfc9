#!/usr/bin/env bash
# What WebKitWebDriver starts in the window tests: the program, with the environment the test
# wrote to $BRISOLET_WINDOW_RUN/env, its standard error kept and its exit code written to
# $BRISOLET_WINDOW_RUN/exit. The program gets SIGKILL should this wrapper be killed, so that no
# instance outlives its session.
run=${BRISOLET_WINDOW_RUN:?}
set -a
# shellcheck disable=SC1091
[ -f "$run/env" ] && . "$run/env"
set +a
rm -f "$run/exit"
setpriv --pdeathsig KILL -- "$BRISOLET_PROGRAM" "$@" 2>"$run/stderr"
echo $? >"$run/exit.tmp" && mv "$run/exit.tmp" "$run/exit"
