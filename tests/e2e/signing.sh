#!/usr/bin/env bash
# The two signing roads through the runner against the store stand-in over HTTPS: pack and sign a
# folder, sign an archive made by `asar pack`, check both with verify_zemo, and a refused
# certificate that sends no signing request and writes nothing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/tests/standins/start.sh"
standin_start STORE store.js
trap 'e2e_cleanup; _standin_stop_all' EXIT
export BRISOLET_API_URL=$STORE_HTTPS_URL
token=standin-access-token

src=$e2e_tmp/web
mkdir -p "$src/js"
printf '<h1>签名</h1>' >"$src/index.html"
printf 'console.log(1)' >"$src/js/app.js"

invoke pack_and_sign_zemo "{\"sourceDir\":\"$src\",\"outputFile\":\"$e2e_tmp/out/app.txt\",\"accessToken\":\"$token\",\"certificateId\":\"cert-demo\",\"options\":{\"version\":\"1.0.0\"}}"
check_eq "pack and sign answer" "$RC" 0
check_eq "output forced to .zemo" "$(json_get "$OUT" outputFile)" "$e2e_tmp/out/app.zemo"
check_eq "packed count" "$(json_get "$OUT" packedCount)" "2"
record=$(json_get "$OUT" signatureRecordId)
check "record id given" test -n "$record"

invoke verify_zemo "{\"path\":\"$e2e_tmp/out/app.zemo\"}"
check_eq "verify packed and signed" "$(json_get "$OUT" valid)" "true"
check_eq "verify app name" "$(json_get "$OUT" appName)" "Demo App"
check_contains "signing request carried the version" "$(standin_log STORE /api/signature/sign)" '\"version\":\"1.0.0\"'

"$NODE_MODULES/.bin/asar" pack "$src" "$e2e_tmp/app.asar"
invoke sign_zemo "{\"asarPath\":\"$e2e_tmp/app.asar\",\"outputPath\":\"$e2e_tmp/signed\",\"certificateId\":\"cert-other-app\",\"appName\":\"其他应用\",\"appSignature\":\"\",\"accessToken\":\"$token\",\"serverUrl\":\"$STORE_HTTPS_URL/\"}"
check_eq "sign_zemo answer" "$(json_get "$OUT" message)" "ZEMO v2 签名成功: $e2e_tmp/signed.zemo"
invoke verify_zemo "{\"path\":\"$e2e_tmp/signed.zemo\"}"
check_eq "verify signed archive" "$(json_get "$OUT" valid)" "true"
check_eq "verify app id" "$(json_get "$OUT" appSignature)" "com.example.other"

standin_reset STORE
invoke pack_and_sign_zemo "{\"sourceDir\":\"$src\",\"outputFile\":\"$e2e_tmp/refused/app.zemo\",\"accessToken\":\"$token\",\"certificateId\":\"cert-revoked\"}"
check_eq "refused certificate" "$OUT" "证书当前不可用于签名: CERTIFICATE_REVOKED"
check_eq "no signing request" "$(standin_log STORE /api/signature/sign)" "[]"
check "no output folder" test ! -e "$e2e_tmp/refused"

standin_scenario STORE '{"path":"/api/signature/sign","signWith":"otherKey"}'
invoke sign_zemo "{\"asarPath\":\"$e2e_tmp/app.asar\",\"outputPath\":\"$e2e_tmp/forged/x.zemo\",\"certificateId\":\"cert-demo\",\"appName\":\"\",\"appSignature\":\"\",\"accessToken\":\"$token\"}"
check_eq "forged signature" "$OUT" "服务器返回的 Ed25519 签名本地验证失败"
check "no forged package" test ! -e "$e2e_tmp/forged"

e2e_finish
