#!/usr/bin/env bash
# Cross-builds ravo-client.exe and the Windows test programs into
# build-windows/ with Debian's mingw-w64 toolchain, then packs the release
# archive build-windows/ravo-client-windows-x86_64.zip (the program, its
# manual as text, a README for Windows users and OpenSSL's licence). OpenSSL
# for the target is built once per machine by scripts/build-openssl-mingw.sh.
#
#   scripts/build-windows.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${RAVO_JOBS:-6}
cross=x86_64-w64-mingw32

openssl=$(bash scripts/build-openssl-mingw.sh | tail -n 1)
cmake -S . -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DOPENSSL_ROOT_DIR="$openssl" "$@" >/dev/null
cmake --build build-windows -j "$jobs"

exe=build-windows/bin/ravo-client.exe
# One file: nothing but the DLLs of Windows itself may be imported.
dlls=$("$cross-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
echo "build-windows: $exe imports $dlls"
for dll in $dlls; do
  case ${dll,,} in
    advapi32.dll | crypt32.dll | kernel32.dll | msvcrt.dll | user32.dll | winmm.dll | ws2_32.dll) ;;
    *) echo "build-windows: $exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done

stage=build-windows/package/ravo-client-windows-x86_64
rm -rf "$stage" build-windows/ravo-client-windows-x86_64.zip
mkdir -p "$stage"
"$cross-strip" -o "$stage/ravo-client.exe" "$exe"
# The manual as plain text with Windows line ends; overstrike (bold,
# underline) removed.
mandoc -T ascii man/ravo-client.1 | sed 's/.\x08//g' | sed 's/$/\r/' >"$stage/ravo-client.txt"
sed 's/$/\r/' deploy/windows/README.txt >"$stage/README.txt"
sed 's/$/\r/' "$openssl/LICENSE.txt" >"$stage/LICENSE-OpenSSL.txt"
(cd build-windows/package && zip -q -X -r ../ravo-client-windows-x86_64.zip ravo-client-windows-x86_64)
echo "build-windows: build-windows/ravo-client-windows-x86_64.zip ($(du -k build-windows/ravo-client-windows-x86_64.zip | cut -f1) KiB)," \
  "$(ls build-windows/tests/*.exe | wc -l) test programs"
