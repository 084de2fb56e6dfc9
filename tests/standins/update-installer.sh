#!/bin/sh
# Stand-in for the privileged package install of an update: records its arguments, one per line,
# and a copy of the package in $BRISOLET_UPDATE_INSTALLER_LOG (when set), then ends.
[ -n "$BRISOLET_UPDATE_INSTALLER_LOG" ] || exit 0
for arg in "$@"; do printf '%s\n' "$arg"; done > "$BRISOLET_UPDATE_INSTALLER_LOG.tmp"
for arg in "$@"; do last=$arg; done
[ -f "$last" ] && cp "$last" "$BRISOLET_UPDATE_INSTALLER_LOG.deb"
mv "$BRISOLET_UPDATE_INSTALLER_LOG.tmp" "$BRISOLET_UPDATE_INSTALLER_LOG"
