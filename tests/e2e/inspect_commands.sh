#!/usr/bin/env bash
# The read-only package commands through the runner, as the command layer offers them:
# verify_zemo stays offline whatever accessToken and serverUrl say (a loopback listener counts the
# connections made to it), and preview_zemo / inspect_zemo read what pack_web_to_zemo writes.
set -euo pipefail
root=${BRISOLET_SOURCE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
invoke=${BRISOLET_INVOKE:?BRISOLET_INVOKE names the runner}
work=$(mktemp -d)
listener_pid=""
cleanup() {
  [ -z "$listener_pid" ] || kill "$listener_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "inspect_commands: $*" >&2; exit 1; }

# Counts every connection accepted on 127.0.0.1 and writes the count on SIGTERM.
node -e '
  const net = require("node:net");
  const fs = require("node:fs");
  let count = 0;
  const server = net.createServer((socket) => { count++; socket.destroy(); });
  server.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[1], String(server.address().port)));
  process.on("SIGTERM", () => { fs.writeFileSync(process.argv[2], String(count)); process.exit(0); });
' "$work/port" "$work/count" &
listener_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

golden=$root/tests/golden/signed_container.zemo
expected='{"valid":true,"appName":"示例应用","appSignature":"com.example.golden","signedAt":"2020-06-01T08:00:00Z","signerId":"signer-golden","signerEmail":"golden@example.test","signatureRecordId":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}'
for args in \
  "{\"path\":\"$golden\",\"accessToken\":\"token\",\"serverUrl\":\"http://127.0.0.1:$port\"}" \
  "{\"path\":\"$golden\",\"serverUrl\":\"https://127.0.0.1:$port/api\"}" \
  "{\"path\":\"$golden\",\"accessToken\":null,\"serverUrl\":null}" \
  "{\"path\":\"$golden\"}"; do
  answer=$("$invoke" verify_zemo "$args") || fail "verify_zemo $args failed: $answer"
  [ "$answer" = "$expected" ] || fail "verify_zemo $args answered $answer"
done
kill "$listener_pid"
wait "$listener_pid" 2>/dev/null || true
listener_pid=""
[ "$(cat "$work/count")" = 0 ] || fail "verify_zemo made $(cat "$work/count") connection(s)"

# A failure is one text and exit code 1.
set +e
answer=$("$invoke" verify_zemo "{\"path\":\"$work/none.zemo\"}")
rc=$?
set -e
[ $rc = 1 ] && [ "$answer" = "读取 ZEMO 文件失败: No such file or directory" ] || fail "missing file: $rc $answer"

# What the packer writes previews and inspects as the same tree.
mkdir -p "$work/web/js" "$work/web/empty"
printf 'hello' >"$work/web/index.html"
printf 'x=1;' >"$work/web/js/app.js"
"$invoke" pack_web_to_zemo "{\"sourceDir\":\"$work/web\",\"outputFile\":\"$work/out/app\"}" >/dev/null ||
  fail "pack_web_to_zemo failed"
tree='{"name":"app.zemo","kind":"directory","size":9,"children":[{"name":"js","kind":"directory","size":4,"children":[{"name":"app.js","kind":"file","size":4}]},{"name":"index.html","kind":"file","size":5}]}'
answer=$("$invoke" preview_zemo "{\"path\":\"$work/out/app.zemo\"}") || fail "preview_zemo failed: $answer"
want="{\"filePath\":\"$work/out/app.zemo\",\"isSigned\":false,\"isObfuscated\":true,\"appName\":\"\",\"appSignature\":\"\",\"signedAt\":\"\",\"signerId\":\"\",\"fileCount\":2,\"symlinkCount\":0,\"totalBytes\":9,\"signatureInfoJson\":\"{\\\"type\\\": \\\"unsigned\\\", \\\"message\\\": \\\"未签名包\\\"}\",\"root\":$tree}"
[ "$answer" = "$want" ] || fail "preview_zemo answered $answer"
answer=$("$invoke" inspect_zemo "{\"path\":\"$work/out/app.zemo\"}") || fail "inspect_zemo failed: $answer"
want="{\"archivePath\":\"$work/out/app.zemo\",\"label\":\"app.zemo\",\"fileCount\":2,\"symlinkCount\":0,\"totalBytes\":9,\"root\":$tree}"
[ "$answer" = "$want" ] || fail "inspect_zemo answered $answer"

set +e
answer=$("$invoke" inspect_zemo "{\"path\":\"$golden\"}")
rc=$?
set -e
[ $rc = 1 ] && [ "$answer" = "不是有效的 zemo/asar 归档: expected value at line 1 column 1" ] ||
  fail "inspect_zemo of a signed package: $rc $answer"
echo "inspect_commands: ok"
