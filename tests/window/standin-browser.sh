#!/bin/sh
# The window tests' system browser: logs the address it was asked to open, one per line. An
# address of another scheme than http and https goes on to the desktop through xdg-open, as a
# browser hands over a link it cannot show itself; its exit code is the stand-in's.
printf '%s\n' "$1" >>"${BRISOLET_WINDOW_BROWSER_LOG:?}"
case "$1" in
  http:* | https:*) ;;
  *) exec xdg-open "$1" ;;
esac
