#!/usr/bin/env bash
# Runs one file of window tests (window_test.mjs unless named) on a session bus of its own
# (dbus-run-session), so that the single instance of the program under test never meets another.
set -euo pipefail
cd "$(dirname "$0")"
exec dbus-run-session -- node --test --test-reporter=spec "${1:-window_test.mjs}"
