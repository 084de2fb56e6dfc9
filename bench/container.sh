#!/usr/bin/env bash
# Signed-container benchmark: our write / preview / verify steps at 1, 64 and 512 MiB, each size
# in its own process (so peak RSS belongs to that size), next to OpenSSL's own AES-256-GCM and
# SHA-256 speed on this machine in the same run; then the same steps from and to files, without
# holding the payload, each next to OpenSSL's SHA-256 + AES-256-GCM over as many bytes.
#
#   bench/container.sh [BUILD_DIR]      (default: build; configures and builds container_bench)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_build container_bench
for mib in 1 64 512; do
  "$build/bench/container_bench" memory "$mib" 3
done
echo
echo "from and to files, the payload never held, against OpenSSL in the same process:"
for mib in 1 64 512; do
  "$build/bench/container_bench" files "$mib" 5
done
echo
echo "openssl speed (same machine, same run; 16 KiB blocks, figures in kB/s):"
openssl speed -seconds 2 -bytes 16384 -evp aes-256-gcm 2>/dev/null | tail -n 1
openssl speed -seconds 2 -bytes 16384 -evp sha256 2>/dev/null | tail -n 1
