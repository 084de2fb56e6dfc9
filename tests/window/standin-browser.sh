#!/bin/sh
# The window tests' system browser: logs the address it was asked to open, one per line.
printf '%s\n' "$1" >>"${BRISOLET_WINDOW_BROWSER_LOG:?}"
