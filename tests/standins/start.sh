# Shell functions for scripts that need a loopback stand-in; source this file:
#
#   . "$BRISOLET_SOURCE_ROOT/tests/standins/start.sh"
#   standin_start STORE store.js            # sets STORE_URL, STORE_HTTPS_URL, STORE_CA, ...
#   standin_scenario STORE '{"path":"/api/signature/sign","status":503,"body":""}'
#   standin_log STORE /api/signature/sign   # the request log as JSON on stdout
#   standin_stop STORE                      # also done for every stand-in when the shell exits
#
# standin_start NAME SCRIPT [OPTIONS...] sets NAME_PID, NAME_HTTP, NAME_HTTPS, NAME_URL
# (http://127.0.0.1:PORT), NAME_HTTPS_URL, NAME_HTTPS_SELF_SIGNED_URL, NAME_HTTPS_WRONG_NAME_URL and
# NAME_CA (the test CA's PEM file). Without an EXIT trap of the caller's, one is set that stops
# them all (_standin_stop_all). The CA folder is $STANDIN_CA_DIR, else
# $BRISOLET_BUILD_ROOT/test-ca, else tests/standins/ca. The stand-in listens on 127.0.0.1 only and
# ends with this shell even when the shell is killed.

_standin_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_standin_names=()

_standin_port() {
  local line=$1 key=$2
  if [[ $line =~ \"$key\":([0-9]+) ]]; then printf '%s' "${BASH_REMATCH[1]}"; fi
}

standin_start() {
  local name=$1 script=$2
  shift 2
  local ca_dir=${STANDIN_CA_DIR:-}
  if [ -z "$ca_dir" ]; then
    if [ -n "${BRISOLET_BUILD_ROOT:-}" ]; then ca_dir=$BRISOLET_BUILD_ROOT/test-ca; else ca_dir=$_standin_here/ca; fi
  fi
  local out
  out=$(mktemp)
  node "$_standin_here/$script" --ca "$ca_dir" --parent-pid $$ "$@" >"$out" </dev/null &
  local pid=$! line="" i
  for ((i = 0; i < 300; i++)); do
    line=$(head -n 1 "$out")
    [[ $line == *\"http\":* ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "stand-in $script ended before its start line" >&2
      rm -f "$out"
      return 1
    fi
    sleep 0.1
  done
  rm -f "$out"
  if [[ $line != *\"http\":* ]]; then
    echo "stand-in $script printed no start line" >&2
    kill "$pid" 2>/dev/null
    return 1
  fi
  local http https self wrong
  http=$(_standin_port "$line" http)
  https=$(_standin_port "$line" https)
  self=$(_standin_port "$line" httpsSelfSigned)
  wrong=$(_standin_port "$line" httpsWrongName)
  printf -v "${name}_PID" '%s' "$pid"
  printf -v "${name}_HTTP" '%s' "$http"
  printf -v "${name}_HTTPS" '%s' "$https"
  printf -v "${name}_URL" 'http://127.0.0.1:%s' "$http"
  printf -v "${name}_HTTPS_URL" 'https://127.0.0.1:%s' "$https"
  printf -v "${name}_HTTPS_SELF_SIGNED_URL" 'https://127.0.0.1:%s' "$self"
  printf -v "${name}_HTTPS_WRONG_NAME_URL" 'https://127.0.0.1:%s' "$wrong"
  printf -v "${name}_CA" '%s' "$ca_dir/ca.pem"
  _standin_names+=("$name")
  # A script with its own EXIT trap calls _standin_stop_all there; the stand-ins end with the
  # shell in any case (--parent-pid).
  [ -n "$(trap -p EXIT)" ] || trap _standin_stop_all EXIT
}

# standin_control NAME METHOD PATH [JSON]: prints the reply; fails outside 2xx.
standin_control() {
  local port_var="${1}_HTTP"
  node "$_standin_here/control.js" "${!port_var}" "$2" "$3" "${4:-}"
}

standin_scenario() { standin_control "$1" POST /_control/scenario "$2" >/dev/null; }
standin_reset() { standin_control "$1" POST /_control/reset >/dev/null; }
standin_log() {
  if [ -n "${2:-}" ]; then standin_control "$1" GET "/_control/log?path=$2"; else standin_control "$1" GET /_control/log; fi
}

standin_stop() {
  local pid_var="${1}_PID"
  local pid=${!pid_var:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf -v "$pid_var" '%s' ""
}

_standin_stop_all() {
  local name
  for name in "${_standin_names[@]}"; do standin_stop "$name"; done
}
