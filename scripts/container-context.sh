#!/usr/bin/env bash
# Makes the build context of a minimal container image of one program:
# FOLDER/Containerfile and FOLDER/rootfs/, holding the program in /usr/bin,
# the shared libraries it loads (as ldd lists them, at the same paths), an
# /etc/passwd and /etc/group naming the numeric user 10001, and what the
# program needs at run time: for ravo-swarm the system's CA roots and a
# shell (dash, for the Kubernetes Job's entry command), for ravo-server the
# sample data in /usr/share/ravo/data.
#
#   scripts/container-context.sh ravo-swarm|ravo-server BIN_DIR FOLDER
#   buildah bud --isolation chroot -f FOLDER/Containerfile -t ravo-swarm FOLDER
#
# FOLDER must not exist yet (a folder outside the checkout, or below an
# ignored build-* folder).
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 ravo-swarm|ravo-server BIN_DIR FOLDER" >&2; exit 2; }
program=$1 bin_dir=$2 folder=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
case $program in
  ravo-swarm|ravo-server) ;;
  *) echo "$0: no image for '$program' (ravo-swarm, ravo-server)" >&2; exit 2 ;;
esac
[[ -x $bin_dir/$program ]] || { echo "$0: no program $bin_dir/$program (build it first)" >&2; exit 1; }
[[ ! -e $folder ]] || { echo "$0: $folder exists already" >&2; exit 1; }

root=$folder/rootfs
mkdir -p "$root/usr/bin" "$root/etc" "$root/tmp"
chmod 1777 "$root/tmp"
cp "$source_dir/deploy/container/Containerfile.$program" "$folder/Containerfile"

# A program and every shared library it loads, at the paths the dynamic
# linker finds them (the loader itself included).
add_program() {
  local source=$1 target=$2 library
  mkdir -p "$root$(dirname "$target")"
  install -m 0755 "$source" "$root$target"
  # Without its debugging sections (the build keeps them for gdb).
  strip --strip-unneeded "$root$target"
  for library in $(ldd "$source" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    if [[ ! -e $root$library ]]; then
      mkdir -p "$root$(dirname "$library")"
      cp -L "$library" "$root$library"
    fi
  done
}

add_program "$bin_dir/$program" "/usr/bin/$program"
printf 'root:x:0:0:root:/:/sbin/nologin\nravo:x:10001:10001:ravo:/nonexistent:/sbin/nologin\n' >"$root/etc/passwd"
printf 'root:x:0:\nravo:x:10001:\n' >"$root/etc/group"
# Names: the files first (localhost), then DNS (a Service's name).
printf 'hosts: files dns\n' >"$root/etc/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"

case $program in
  ravo-swarm)
    add_program /bin/dash /bin/sh
    mkdir -p "$root/etc/ssl/certs" "$root/usr/lib/ssl"
    cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    ln -s /etc/ssl/certs/ca-certificates.crt "$root/usr/lib/ssl/cert.pem"
    ln -s /etc/ssl/certs "$root/usr/lib/ssl/certs"
    ;;
  ravo-server)
    mkdir -p "$root/usr/share/ravo"
    cp -r "$source_dir/examples/data" "$root/usr/share/ravo/data"
    chmod -R a+rX "$root/usr/share/ravo"
    ;;
esac
echo "$folder: $(du -sk "$root" | cut -f1) KiB for $program"
