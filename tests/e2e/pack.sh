#!/usr/bin/env bash
# Folder packing end to end through the command runner, as the page calls `pack_web_to_zemo`.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

t=$e2e_tmp

# "name:size" lines of a package's file tree, sorted, through `inspect_zemo`.
tree_of() {
  invoke inspect_zemo "{\"path\":\"$1\"}"
  [ "$RC" = 0 ] || { echo "inspect failed: $OUT"; return; }
  node -e '
    const lines = [];
    const walk = (n, p) => (n.children || []).forEach(c => {
      const q = p ? p + "/" + c.name : c.name;
      if (c.kind === "directory") walk(c, q); else lines.push(q + ":" + c.size);
    });
    walk(JSON.parse(process.argv[1]).root, "");
    console.log(lines.sort().join(" "));
  ' "$OUT"
}

# Size of the package holding exactly one file NAME with the bytes of FILE: the header text is
# computed independently here, with the digests of every 4 MiB block.
one_file_package_size() {
  node -e '
    const crypto = require("crypto"), fs = require("fs");
    const [name, file] = process.argv.slice(1);
    const data = fs.readFileSync(file);
    const h = (b) => crypto.createHash("sha256").update(b).digest("hex");
    const blocks = [];
    for (let i = 0; i < data.length; i += 4194304) blocks.push(h(data.subarray(i, i + 4194304)));
    const json = JSON.stringify({files: {[name]: {offset: "0", size: data.length,
      integrity: {algorithm: "SHA256", hash: h(data), blockSize: 4194304, blocks}}}});
    const p = Math.ceil(Buffer.byteLength(json) / 4) * 4;
    console.log(45 + 16 + p + data.length);
  ' "$1" "$2"
}

pack() {  # pack SOURCE OUTPUT [OPTIONS-JSON]
  invoke pack_web_to_zemo "{\"sourceDir\":\"$1\",\"outputFile\":\"$2\",\"accessToken\":null,\"options\":${3:-null}}"
}

# Empty folder: {"files":{}} gives a 28-byte archive in a 73-byte package.
mkdir -p "$t/empty"
pack "$t/empty" "$t/out/empty.txt"
check_eq "empty folder answer" "$OUT" \
  "{\"message\":\"Packed 0 files into ZEMO: $t/out/empty.zemo\",\"outputFile\":\"$t/out/empty.zemo\",\"packedCount\":0,\"unpackedCount\":0,\"totalBytes\":0,\"durationMs\":$(json_get "$OUT" durationMs)}"
check_eq "empty folder exit" "$RC" 0
check_eq "empty folder package size" "$(stat -c %s "$t/out/empty.zemo")" 73

# One block and two blocks.
for size in 4194304 4194305; do
  mkdir -p "$t/big$size"
  head -c "$size" /dev/urandom >"$t/big$size/f.bin"
  pack "$t/big$size" "$t/out/big$size.zemo"
  check_eq "$size bytes: exit" "$RC" 0
  check_eq "$size bytes: totalBytes" "$(json_get "$OUT" totalBytes)" "$size"
  check_eq "$size bytes: package size" "$(stat -c %s "$t/out/big$size.zemo")" "$(one_file_package_size f.bin "$t/big$size/f.bin")"
  check_eq "$size bytes: tree" "$(tree_of "$t/out/big$size.zemo")" "f.bin:$size"
done

# Hidden files.
mkdir -p "$t/hidden/.git" "$t/hidden/a" "$t/hidden/.well-known"
printf 'x' >"$t/hidden/index.html"
printf 'cc' >"$t/hidden/.git/config"
printf 'eee' >"$t/hidden/a/.env"
printf 'wwww' >"$t/hidden/.well-known/x"
pack "$t/hidden" "$t/out/hidden.zemo"
check_eq "hidden skipped" "$(tree_of "$t/out/hidden.zemo")" "index.html:1"
pack "$t/hidden" "$t/out/hidden.zemo" '{"includeHidden":true}'
check_eq "hidden packed" "$(tree_of "$t/out/hidden.zemo")" ".git/config:2 .well-known/x:4 a/.env:3 index.html:1"

# Links, with and without following, and a loop back to the source.
mkdir -p "$t/links/sub" "$t/target"
printf 'real' >"$t/links/real.txt"
printf 'outside!' >"$t/target/t.txt"
ln -s "$t/target/t.txt" "$t/links/file-link"
ln -s "$t/target" "$t/links/dir-link"
ln -s .. "$t/links/sub/loop"
ln -s missing "$t/links/dangling"
pack "$t/links" "$t/out/links.zemo"
check_eq "links not followed: exit" "$RC" 0
check_eq "links not followed" "$(tree_of "$t/out/links.zemo")" "real.txt:4"
pack "$t/links" "$t/out/links.zemo" '{"followSymlinks":true}'
check_eq "links followed: exit" "$RC" 0
check_eq "links followed" "$(tree_of "$t/out/links.zemo")" "dir-link/t.txt:8 file-link:8 real.txt:4"
check_eq "links followed: count" "$(json_get "$OUT" packedCount)" 3

# The output inside the source: the second run leaves the first run's package out.
mkdir -p "$t/self"
printf 'a' >"$t/self/a.js"
pack "$t/self" "$t/self/app.zemo"
check_eq "first run inside source" "$(json_get "$OUT" packedCount)" 1
pack "$t/self" "$t/self/app.zemo"
check_eq "second run inside source" "$(json_get "$OUT" packedCount)" 1
check_eq "second run tree" "$(tree_of "$t/self/app.zemo")" "a.js:1"

# Unpack patterns flag files without moving their data.
mkdir -p "$t/dll/bin"
printf 'MZ1' >"$t/dll/x.dll"
printf 'MZ22' >"$t/dll/bin/y.dll"
pack "$t/dll" "$t/out/dll.zemo" '{"unpackPatterns":["bin/*.dll"]}'
check_eq "bin pattern flags one" "$(json_get "$OUT" unpackedCount)" 1
pack "$t/dll" "$t/out/dll.zemo" '{"unpackPatterns":["*.dll"]}'
check_eq "star pattern flags both" "$(json_get "$OUT" unpackedCount)" 2

# An invalid pattern fails before anything is read, even on an empty folder.
pack "$t/empty" "$t/out/bad.zemo" '{"unpackPatterns":["ok/*","[unclosed"]}'
check_eq "invalid pattern exit" "$RC" 1
check_eq "invalid pattern text" "$OUT" "invalid unpack pattern '[unclosed': unclosed character class; missing ']'"
check "invalid pattern writes nothing" test ! -e "$t/out/bad.zemo"

# Options that are not a record, and a missing argument, fail before the body runs.
pack "$t/empty" "$t/out/bad.zemo" '{"sortByPath":null}'
check_eq "null boolean option" "$OUT" "invalid args \`options\` for command \`pack_web_to_zemo\`: invalid type: null, expected a boolean"
invoke pack_web_to_zemo "{\"sourceDir\":\"$t/missing\",\"outputFile\":\"$t/out/m.zemo\"}"
check_eq "missing source" "$OUT" "source_dir does not exist or is not a directory"

# Permissions, as an unprivileged user: a file that cannot be opened ends the run with its
# quoted path; a folder that cannot be listed is skipped; the source itself must be readable.
mkdir -p "$t/perm/ok" "$t/perm/closed" "$t/w"
chmod 777 "$t/w"
printf 'ok' >"$t/perm/ok/a.txt"
printf 'no' >"$t/perm/closed/b.txt"
chmod 700 "$t/perm/closed"
invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/perm\",\"outputFile\":\"$t/w/p.zemo\"}"
check_eq "unreadable folder skipped" "$(json_get "$OUT" packedCount)" 1
printf 'secret' >"$t/perm/ok/s\"q.txt"
chmod 600 "$t/perm/ok/s\"q.txt"
invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/perm\",\"outputFile\":\"$t/w/p2.zemo\"}"
check_eq "unopenable file exit" "$RC" 1
check_eq "unopenable file text" "$OUT" "failed to open file \"$t/perm/ok/s\\\"q.txt\": Permission denied"
check "unopenable file writes nothing" test ! -e "$t/w/p2.zemo"
invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/perm/closed\",\"outputFile\":\"$t/w/p3.zemo\"}"
check_eq "unreadable source" "$OUT" "failed to read source_dir: Permission denied"

# Shared folders, with a second user: in a sticky folder that all may write to, a folder, a link
# or a file that another user made there is refused, named, before anything is written (root's
# package over nobody's 0666 file would else be nobody's to rewrite).
if [ "$(id -u)" = 0 ]; then
  shared="$t/shared"
  mkdir -p "$shared/theirs" "$t/mine"
  chmod 1777 "$shared"
  printf 'mine' >"$t/mine/a.txt"
  chown 12345 "$shared/theirs"
  ln -s "$t/w" "$shared/link.zemo"
  chown -h 12345 "$shared/link.zemo"
  printf 'theirs' >"$shared/sq.zemo"
  chown nobody "$shared/sq.zemo"
  chmod 666 "$shared/sq.zemo"
  kind="which another user owns in a sticky folder that all may write to"
  invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/mine\",\"outputFile\":\"$shared/theirs/sub/x.zemo\"}"
  check_eq "another user's folder" "$OUT" \
    "failed to create output dir: Permission denied: not passing through the folder $shared/theirs, $kind"
  invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/mine\",\"outputFile\":\"$shared/link.zemo\"}"
  check_eq "another user's link" "$OUT" \
    "failed to write zemo file: Permission denied: not replacing the link $shared/link.zemo, $kind"
  invoke pack_web_to_zemo "{\"sourceDir\":\"$t/mine\",\"outputFile\":\"$shared/sq.zemo\"}"
  check_eq "another user's file" "$OUT" \
    "failed to write zemo file: Permission denied: not writing into $shared/sq.zemo, $kind"
  check_eq "another user's file untouched" "$(cat "$shared/sq.zemo")" "theirs"
  # Root's file there is not nobody's to replace, which the system says at the rename.
  printf 'roots' >"$shared/roots.zemo"
  invoke_as_nobody pack_web_to_zemo "{\"sourceDir\":\"$t/mine\",\"outputFile\":\"$shared/roots.zemo\"}"
  check_eq "root's file in a sticky folder" "$OUT" \
    "failed to write zemo file: Operation not permitted: cannot replace $shared/roots.zemo"
  check "nothing made behind their folder" test ! -e "$shared/theirs/sub"
fi

e2e_finish
