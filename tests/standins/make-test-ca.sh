#!/usr/bin/env bash
# Makes the test certificate authority and the server certificates that the loopback stand-ins
# serve over HTTPS. Usage: make-test-ca.sh [DIR]   (default: tests/standins/ca beside this script)
#
# DIR/ca.pem            the test CA certificate (trust this file in test builds)
# DIR/server.pem|.key   leaf for 127.0.0.1 and localhost, issued by the test CA
# DIR/selfsigned.pem|.key  leaf for 127.0.0.1 and localhost, self-signed (not from the CA)
# DIR/wrongname.pem|.key   leaf for "wrong-name.invalid" only, issued by the test CA
#
# Several test suites may start at once and all want the same CA, so the work runs under an
# exclusive lock on DIR/.lock and is skipped when a complete set is already there. A set is
# written into a scratch folder and moved in file by file, with the marker "complete" last.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here/ca}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

exec 9>"$dir/.lock"
flock 9

if [ -f "$dir/complete" ]; then
  exit 0
fi

work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# P-256 keys: quick to make, and every TLS stack in use here accepts them.
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Brisolet Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" -out ca.pem

# issue NAME CN SAN: a leaf issued by the test CA.
issue() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectKeyIdentifier=hash" \
    "authorityKeyIdentifier=keyid" \
    "subjectAltName=$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

issue server 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
issue wrongname wrong-name.invalid "DNS:wrong-name.invalid"

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 3650 -subj "/CN=127.0.0.1" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out selfsigned.pem

for f in ca.key ca.pem server.key server.pem wrongname.key wrongname.pem selfsigned.key selfsigned.pem; do
  mv -f "$f" "$dir/$f"
done
chmod 600 "$dir"/*.key
touch "$dir/complete"
