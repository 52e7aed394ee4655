#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev llvm libssl-dev openssl
          libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libprotobuf-dev protobuf-compiler jq procps time ca-certificates)
# Windows cross build, its OpenSSL from source and its tests under Wine
# (scripts/build-windows.sh, scripts/test-windows.sh): with the argument "windows".
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                  googletest dpkg-dev make perl wine64 mandoc zip)
if [[ ${1:-} == windows ]]; then packages+=("${windows_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
