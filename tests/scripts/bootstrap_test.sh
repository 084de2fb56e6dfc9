#!/usr/bin/env bash
# scripts/bootstrap against stand-ins for dpkg-query, dpkg and apt-get (on PATH, logging what
# they are asked) and apt configured to keep its lists and dpkg's locks in a private folder: which
# package states count as missing, and that it waits for a package lock another process holds,
# saying so, instead of failing. The script runs from a copy in a tree without ui/ and tests/node/,
# so it runs no npm.
set -euo pipefail
BRISOLET_INVOKE=${BRISOLET_BUILD_ROOT:?the build folder}/test/brisolet-invoke
. "$(dirname "$0")/../e2e/lib.sh"
tmp=$e2e_tmp

mkdir -p "$tmp/tree/scripts" "$tmp/bin" "$tmp/apt/lists" "$tmp/apt/dpkg"
cp "$root/scripts/bootstrap" "$tmp/tree/scripts/bootstrap"
printf 'Dir::State::Lists "%s/apt/lists/";\nDir::State::status "%s/apt/dpkg/status";\n' "$tmp" "$tmp" >"$tmp/apt.conf"
: >"$tmp/apt/dpkg/status"
export APT_CONFIG=$tmp/apt.conf PATH=$tmp/bin:$PATH
# The machine's packages: NAME ARCHITECTURE STATE lines in $tmp/packages; an absent one is unknown.
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
name=${!#}
found=1
while read -r package arch state; do
  if [ "$package" = "${name%%:*}" ] && { [[ $name != *:* ]] || [ "$arch" = "${name#*:}" ]; }; then
    printf '%s %s\n' "$arch" "$state"
    found=0
  fi
done <"$STUB_PACKAGES"
[ $found = 0 ] || echo "dpkg-query: no packages found matching $name" >&2
exit $found
STUB
printf '#!/bin/sh\n[ "$1" = --print-architecture ] && echo amd64\n' >"$tmp/bin/dpkg"
printf '#!/bin/sh\necho "apt-get $*" >>"$STUB_LOG"\n' >"$tmp/bin/apt-get"
chmod +x "$tmp/bin/"*
export STUB_PACKAGES=$tmp/packages STUB_LOG=$tmp/log

# The packages of the run mode, each installed (a test below changes some of them).
sed -n '/^packages=(/,/)$/p' "$root/scripts/bootstrap" | sed 's/^packages=(//; s/)$//' | tr ' ' '\n' |
  sed '/^$/d; s/$/ amd64 installed/' >"$tmp/all-installed"
run_bootstrap() {
  : >"$STUB_LOG"
  set +e
  OUT=$(bash "$tmp/tree/scripts/bootstrap" run 2>&1)
  RC=$?
  set -e
}

# STATES: how the packages stand; MISSING: what bootstrap installs ("" for nothing).
while IFS='|' read -r label states missing; do
  { grep -v -E '^(cmake|nsis|git|dbus) ' "$tmp/all-installed"; tr ';' '\n' <<<"$states" | sed '/^$/d'; } >"$tmp/packages"
  run_bootstrap
  check_eq "$label: exit" "$RC" 0
  if [ -z "$missing" ]; then
    check_eq "$label: nothing installed" "$(cat "$STUB_LOG")" ""
  else
    check_eq "$label: installs" "$(grep '^apt-get install' "$STUB_LOG" | sed 's/.* --no-install-recommends //')" "$missing"
    check_eq "$label: updates the lists first" "$(head -n 1 "$STUB_LOG")" "apt-get update -qq"
  fi
done <<'EOF_CASES'
every installed state|cmake amd64 triggers-pending;nsis all triggers-awaited;git amd64 installed;dbus amd64 installed|
half installed and absent|cmake amd64 half-configured;nsis all unpacked;git amd64 config-files|cmake git nsis dbus
another architecture's package of the name|cmake i386 installed;nsis all installed;git amd64 installed;dbus amd64 installed|cmake
EOF_CASES

# A held lock: hold_lock PATH holds a POSIX lock on PATH (as apt and dpkg take theirs) until it is
# killed.
hold_lock() {
  rm -f "$1.held"
  perl -e '
    use Fcntl qw(F_SETLK F_WRLCK SEEK_SET O_RDWR O_CREAT);
    sysopen(my $fh, $ARGV[0], O_RDWR | O_CREAT) or die "open: $!";
    my $lock = pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 0, 0);
    fcntl($fh, F_SETLK, $lock) or die "lock: $!";
    open(my $ready, ">", "$ARGV[0].held") or die;
    close($ready);
    sleep(600);
  ' "$1" &
  HOLDER=$!
  for _ in $(seq 300); do [ -e "$1.held" ] && return 0; sleep 0.1; done
  echo "the lock holder did not start" >&2
  return 1
}
grep -v '^cmake ' "$tmp/all-installed" >"$tmp/packages"

# The lists' lock: bootstrap says whom it waits for, and updates only once the lock is free.
: >"$STUB_LOG"
hold_lock "$tmp/apt/lists/lock"
bash "$tmp/tree/scripts/bootstrap" run >"$tmp/out" 2>&1 &
bootstrap=$!
for _ in $(seq 600); do grep -q waiting "$tmp/out" && break; kill -0 $bootstrap 2>/dev/null || break; sleep 0.1; done
echo released >>"$STUB_LOG"
kill "$HOLDER"
set +e
wait $bootstrap
RC=$?
set -e
OUT=$(cat "$tmp/out")
check_eq "lists lock: exit ($OUT)" "$RC" 0
check_contains "lists lock: the waiting line" "$OUT" \
  "bootstrap: waiting up to 30 minutes for $tmp/apt/lists/lock, which another apt or dpkg holds (process $HOLDER (perl))"
check_eq "lists lock: apt-get update after the release" "$(head -n 2 "$STUB_LOG" | tr '\n' ' ')" "released apt-get update -qq "

# dpkg's lock: apt-get install waits for it itself, told how long; bootstrap says whom it waits for.
hold_lock "$tmp/apt/dpkg/lock-frontend"
run_bootstrap
kill "$HOLDER"
check_eq "dpkg lock: exit" "$RC" 0
check_contains "dpkg lock: the waiting line" "$OUT" \
  "bootstrap: waiting up to 30 minutes for $tmp/apt/dpkg/lock-frontend, which another apt or dpkg holds (process $HOLDER (perl))"
check_eq "dpkg lock: apt-get install waits" "$(grep '^apt-get install' "$STUB_LOG")" \
  "apt-get install -y -qq -o DPkg::Lock::Timeout=1800 --no-install-recommends cmake"
run_bootstrap
check_eq "no lock: no waiting line" "$(grep -c waiting <<<"$OUT" || true)" 0

e2e_finish
