#!/usr/bin/env bash
# Runs the window tests on a session bus of their own (dbus-run-session), so that the single
# instance of the program under test never meets another one.
set -euo pipefail
cd "$(dirname "$0")"
exec dbus-run-session -- node --test --test-reporter=spec window_test.mjs
