#!/usr/bin/env bash
# Runs each file of window tests on a session bus of its own (dbus-run-session), so that the single
# instance of the program under test never meets another one.
set -euo pipefail
cd "$(dirname "$0")"
dbus-run-session -- node --test --test-reporter=spec window_test.mjs
dbus-run-session -- node --test --test-reporter=spec pages_test.mjs
exec dbus-run-session -- node --test --test-reporter=spec login_test.mjs
