#!/usr/bin/env bash
# The login road as the page drives it, against the store stand-in set up as `make run` sets it
# up: the authorize page over plain HTTP on the loopback address (what a desktop browser opens
# without a certificate warning), everything else over HTTPS only. The authorize address, the
# browser's redirect back with the code, the code exchange with the PKCE verifier, the refresh,
# the user record and the certificate list.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/tests/standins/start.sh"
standin_start STORE store.js --https-api
trap 'e2e_cleanup; _standin_stop_all' EXIT

export BRISOLET_API_URL=$STORE_HTTPS_URL BRISOLET_OAUTH_URL=$STORE_URL/oauth/authorize BRISOLET_CLIENT_ID=e2e-client

verifier=e2e-verifier-abcdefghijklmnopqrstuvwxyz-0123456789
challenge=$(printf %s "$verifier" | openssl dgst -sha256 -binary | openssl base64 -A | tr '+/' '-_' | tr -d '=')
query="response_type=code&client_id=e2e-client&redirect_uri=brisolet%3A%2F%2Flogin&scope=email+openid+username+certificates%3Aread+zemo%3Asign&state=st+1%26x&code_challenge=$challenge&code_challenge_method=S256"

BRISOLET_OAUTH_URL=$STORE_HTTPS_URL/oauth/authorize invoke oauth_build_authorize_url "{\"state\":\"st 1&x\",\"codeChallenge\":\"$challenge\"}"
check_eq "authorize address over https" "$OUT" "\"$STORE_HTTPS_URL/oauth/authorize?$query\""
invoke oauth_build_authorize_url "{\"state\":\"st 1&x\",\"codeChallenge\":\"$challenge\"}"
check_eq "authorize answer" "$RC" 0
check_eq "authorize address" "$OUT" "\"$STORE_URL/oauth/authorize?$query\""

# The browser opens the address over plain HTTP (no CA to trust); the stand-in approves at once
# and sends it back to the program.
url=${OUT:1:${#OUT}-2}
location=$(curl -sS -o /dev/null -D - "$url" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
check_contains "redirect to the program" "$location" "brisolet://login?code="
check_eq "state comes back" "$(node -e 'console.log(new URL(process.argv[1]).searchParams.get("state"))' "$location")" "st 1&x"
code=$(node -e 'console.log(new URL(process.argv[1]).searchParams.get("code"))' "$location")

invoke oauth_exchange_code "{\"code\":\"$code\",\"codeVerifier\":\"wrong-verifier-abcdefghijklmnopqrstuvwxyz-012345\"}"
check_eq "wrong verifier refused" "$OUT" "换取 token 失败 (HTTP 400): 换取 token 失败"

# A code is used once: ask for a fresh one for the right verifier.
location=$(curl -sS -o /dev/null -D - "$url" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
code=$(node -e 'console.log(new URL(process.argv[1]).searchParams.get("code"))' "$location")
# The token endpoint does not answer on the plain port, so the code stays unused there.
BRISOLET_API_URL=$STORE_URL invoke oauth_exchange_code "{\"code\":\"$code\",\"codeVerifier\":\"$verifier\"}"
check_eq "exchange over http refused" "$OUT" "换取 token 失败 (HTTP 403): POST /api/oauth/token answers over HTTPS only"
invoke oauth_exchange_code "{\"code\":\"$code\",\"codeVerifier\":\"$verifier\"}"
check_eq "exchange answer" "$RC" 0
check_eq "schemes of the login road" "$(standin_log STORE | node -e 'const l = JSON.parse(require("fs").readFileSync(0, "utf8")); console.log(l.map((e) => `${e.scheme} ${e.method} ${e.path}`).join(", "))')" \
  "http GET /oauth/authorize, https POST /api/oauth/token, http GET /oauth/authorize, http POST /api/oauth/token, https POST /api/oauth/token"
refresh=$(json_get "$OUT" refresh_token)

invoke oauth_refresh_token "{\"refreshToken\":\"$refresh\"}"
check_eq "refresh answer" "$RC" 0
access=$(json_get "$OUT" access_token)
invoke oauth_refresh_token "{\"refreshToken\":\"$refresh\"}"
check_eq "refresh token rotates" "$OUT" "刷新登录失败 (HTTP 400): 刷新登录失败"

invoke oauth_fetch_me "{\"accessToken\":\"$access\"}"
check_eq "user record" "$(json_get "$OUT" username)" "standin"
invoke oauth_fetch_me '{"accessToken":"not-a-token"}'
check_eq "user record refused" "$RC" 1

invoke list_certificates "{\"accessToken\":\"$access\"}"
check_eq "list answer" "$RC" 0
check_eq "first certificate" "$(json_get "$OUT" 0.certificateId)" "cert-demo"
check_eq "verdict of a certificate without attestation" "$(json_get "$OUT" 6.unavailableReason)" "CERTIFICATE_ATTESTATION_INVALID"
check_eq "no attestation reaches the page" "$(json_get "$OUT" 0.certificateAttestation)" "undefined"

standin_reset STORE
invoke list_certificates '{"accessToken":" \t "}'
check_eq "blank token" "$OUT" "未提供登录凭据，请重新登录"
check_eq "blank token sends nothing" "$(standin_log STORE)" "[]"

# TLS: a certificate the test CA did not issue is refused with libcurl's text.
BRISOLET_API_URL=$STORE_HTTPS_SELF_SIGNED_URL invoke oauth_fetch_me "{\"accessToken\":\"$access\"}"
check_eq "self-signed refused" "$OUT" "获取用户信息请求失败: SSL peer certificate or SSH remote key was not OK (SSL certificate problem: self-signed certificate)"

e2e_finish
