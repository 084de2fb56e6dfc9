#!/bin/sh
# Stand-in for the privileged package install of an update. With $BRISOLET_UPDATE_INSTALLER_LOG
# set it records its arguments, one per line, a copy of the package ($LOG.deb) and the mode of the
# package's folder ($LOG.mode), then ends the way $BRISOLET_UPDATE_INSTALLER_END says: an exit
# code (0 when unset) or "signal" (killed by SIGTERM). With $BRISOLET_UPDATE_INSTALLER_HOLD set it
# first waits (at most 60 s) until that file exists, so a test can act while the program waits.
[ -n "$BRISOLET_UPDATE_INSTALLER_LOG" ] || exit 0
log=$BRISOLET_UPDATE_INSTALLER_LOG
for arg in "$@"; do last=$arg; done
if [ -f "$last" ]; then
  cp "$last" "$log.deb"
  stat -L -c %a "$(dirname "$last")" > "$log.mode"
fi
for arg in "$@"; do printf '%s\n' "$arg"; done > "$log.tmp"
mv "$log.tmp" "$log"
if [ -n "$BRISOLET_UPDATE_INSTALLER_HOLD" ]; then
  tries=0
  while [ ! -e "$BRISOLET_UPDATE_INSTALLER_HOLD" ] && [ "$tries" -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
fi
case ${BRISOLET_UPDATE_INSTALLER_END:-0} in
  signal) kill -TERM $$ ;;
  *) exit "${BRISOLET_UPDATE_INSTALLER_END:-0}" ;;
esac
