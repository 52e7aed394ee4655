#!/usr/bin/env bash
# Cross-builds ravo-client.exe and the Windows test programs into
# build-windows/ with Debian's mingw-w64 toolchain. OpenSSL for the target is
# built once per machine by scripts/build-openssl-mingw.sh.
#
#   scripts/build-windows.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${RAVO_JOBS:-6}

openssl=$(bash scripts/build-openssl-mingw.sh | tail -n 1)
cmake -S . -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DOPENSSL_ROOT_DIR="$openssl" "$@" >/dev/null
cmake --build build-windows -j "$jobs"
echo "build-windows: $(ls build-windows/bin/ravo-client.exe) and $(ls build-windows/tests/*.exe | wc -l) test programs"
