# Helpers shared by the end-to-end scripts; source it after `set -euo pipefail`.
#   e2e_tmp              a private temporary folder (mode 0755), removed on exit
#   invoke NAME JSON     runs the command through the runner; sets OUT (stdout) and RC
#   invoke_as_nobody ... the same as the unprivileged user "nobody" (CI runs as root)
#   json_get JSON PATH   prints a value of a JSON text (PATH like "a.b.0"; strings bare)
#   check / check_eq / check_contains / check_match   record a failure and go on; e2e_finish
#                        reports and exits
root=${BRISOLET_SOURCE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
INVOKE=${BRISOLET_INVOKE:-$root/build/test/brisolet-invoke}
NODE_MODULES=${BRISOLET_NODE_MODULES:-$root/tests/node/node_modules}
[ -x "$INVOKE" ] || { echo "runner not found at $INVOKE" >&2; exit 1; }

e2e_tmp=$(mktemp -d /tmp/brisolet-e2e.XXXXXX)
chmod 755 "$e2e_tmp"
e2e_cleanup() { chmod -R u+rwX "$e2e_tmp" 2>/dev/null || true; rm -rf "$e2e_tmp"; }
trap e2e_cleanup EXIT

e2e_passed=0
e2e_failed=0

invoke() {
  set +e
  OUT=$("$INVOKE" "$@" 2>"$e2e_tmp/.stderr")
  RC=$?
  set -e
}

invoke_as_nobody() {
  if [ "$(id -u)" = 0 ]; then
    set +e
    OUT=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$INVOKE" "$@" 2>"$e2e_tmp/.stderr")
    RC=$?
    set -e
  else
    invoke "$@"
  fi
}

json_get() {
  node -e '
    let v = JSON.parse(process.argv[1]);
    for (const k of process.argv[2].split(".")) v = v === undefined || v === null ? undefined : v[k];
    process.stdout.write(typeof v === "string" ? v : JSON.stringify(v) ?? "undefined");
  ' "$1" "$2"
}

# check LABEL CONDITION-COMMAND...
check() {
  local label=$1
  shift
  if "$@"; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    echo "FAIL: $label" >&2
  fi
}

check_eq() {
  local label=$1 got=$2 want=$3
  if [ "$got" = "$want" ]; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$label" "$want" "$got" >&2
  fi
}

check_contains() {
  local label=$1 got=$2 want=$3
  if [[ $got == *"$want"* ]]; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL: %s\n  expected to contain: %s\n  got: %s\n' "$label" "$want" "$got" >&2
  fi
}

check_match() {
  local label=$1 got=$2 pattern=$3
  if [[ $got =~ $pattern ]]; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL: %s\n  expected to match: %s\n  got: %s\n' "$label" "$pattern" "$got" >&2
  fi
}

e2e_finish() {
  echo "$(basename "$0" .sh): $e2e_passed passed, $e2e_failed failed"
  [ "$e2e_failed" = 0 ]
}
