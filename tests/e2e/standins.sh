#!/usr/bin/env bash
# The loopback stand-ins check themselves: signed byte strings against known answers, the store's
# login, certificate and signing behaviour verified with Node's crypto, and every steering mode on
# the wire. Then the shell helpers that other scripts source.
set -euo pipefail
root=${BRISOLET_SOURCE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
export STANDIN_CA_DIR=${STANDIN_CA_DIR:-${BRISOLET_BUILD_ROOT:-$root/build}/test-ca}

node --test --test-reporter=dot "$root/tests/standins/selftest.mjs"

. "$root/tests/standins/start.sh"
standin_start STORE store.js
standin_start WV webview2.js --no-https
standin_scenario STORE '{"path":"/api/users/me","status":503,"body":"down"}'
reply=$(node -e '
  const http = require("node:http");
  http.get(process.argv[1] + "/api/users/me", (res) => {
    let body = ""; res.on("data", (c) => body += c); res.on("end", () => console.log(res.statusCode, body));
  });' "$STORE_URL")
[ "$reply" = "503 down" ] || { echo "steered reply: $reply" >&2; exit 1; }
log=$(standin_log STORE /api/users/me)
[[ $log == *'"scenario":1'* ]] || { echo "log lacks the steered request: $log" >&2; exit 1; }
[ -s "$STORE_CA" ] || { echo "no CA file at $STORE_CA" >&2; exit 1; }
file=$(standin_control WV GET '/_control/file?name=MicrosoftEdgeWebview2Setup.exe')
[[ $file == *'"size":153600'* ]] || { echo "unexpected file record: $file" >&2; exit 1; }
pid=$STORE_PID
standin_stop STORE
! kill -0 "$pid" 2>/dev/null || { echo "store stand-in still runs after standin_stop" >&2; exit 1; }
echo "stand-ins: ok"
