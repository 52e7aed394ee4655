#!/usr/bin/env bash
# Builds OpenSSL 3 for 64-bit Windows (mingw-w64, static libraries only) from
# Debian's openssl source package and installs it into a cache folder outside
# the checkout, keyed by the source version, so that a machine builds it once.
# Prints the installation prefix on its last line.
#
#   scripts/build-openssl-mingw.sh          build when missing, print the prefix
#
# RAVO_OPENSSL_MINGW_CACHE overrides the cache root (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/ravo). The source comes from the "bookworm"
# suite: the newest security release's source files may be missing from the
# registry, while the suite's own release is always complete. A deb-src entry
# is made for that one download, in a temporary apt configuration; the
# system's sources are left as they are.
set -euo pipefail

cache_root=${RAVO_OPENSSL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ravo}
cross=x86_64-w64-mingw32
jobs=${RAVO_JOBS:-6}
suite=bookworm

command -v "$cross-gcc-posix" >/dev/null || command -v "$cross-gcc" >/dev/null || {
  echo "build-openssl-mingw: the mingw-w64 compiler ($cross-gcc) is missing; run scripts/install-deps.sh" >&2
  exit 1
}

# The suite's release, known from the binary package index without a
# download. A machine whose index lacks it learns it from the source package.
version=$(apt-cache madison openssl 2>/dev/null |
          awk -F' [|] ' -v suite="$suite/main" 'index($3, " " suite " ") { print $2; exit }' || true)
if [[ -n $version && -f $cache_root/openssl-mingw-$version/lib/libssl.a ]]; then
  echo "build-openssl-mingw: cached OpenSSL $version" >&2
  echo "$cache_root/openssl-mingw-$version"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# The binary sources of the system, as deb-src, for this one call.
sed -n 's/^Types: *deb$/Types: deb-src/p; /^Types:/!p' /etc/apt/sources.list.d/debian.sources \
  > "$work/sources.list.d/debian-src.sources" 2>/dev/null || true
if ! grep -q '^Types: deb-src' "$work/sources.list.d/debian-src.sources" 2>/dev/null; then
  cat > "$work/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/sources.list.d"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
echo "build-openssl-mingw: fetching the openssl source package of $suite" >&2
apt-get "${apt_options[@]}" -qq update
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source "openssl/$suite" >/dev/null)
dsc=$(ls "$work"/src/openssl_*.dsc)
source_version=$(sed -n 's/^Version: *//p' "$dsc")
prefix=$cache_root/openssl-mingw-$source_version
if [[ -f $prefix/lib/libssl.a ]]; then
  echo "build-openssl-mingw: cached OpenSSL $source_version" >&2
  echo "$prefix"
  exit 0
fi

tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)
echo "build-openssl-mingw: building OpenSSL $source_version for $cross (static)" >&2
staging=$work/install
# The compiler's warnings about OpenSSL's own sources go to a log, shown
# only when the build fails (a failing condition does not stop the script
# by itself, hence the chain).
log=$work/build.log
if ! (
  cd "$tree" &&
  ./Configure mingw64 no-shared no-tests --cross-compile-prefix="$cross-" \
    --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" &&
  make -j"$jobs" build_libs &&
  make install_dev DESTDIR="$staging" &&
  cp LICENSE.txt "$staging/$prefix/LICENSE.txt"
) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build-openssl-mingw: the OpenSSL build failed" >&2
  exit 1
fi
echo "$source_version" > "$staging/$prefix/VERSION"
# A finished installation appears at once, never half written.
mkdir -p "$cache_root"
rm -rf "$prefix" "$prefix.partial"
cp -a "$staging/$prefix" "$prefix.partial"
mv "$prefix.partial" "$prefix"
echo "$prefix"
