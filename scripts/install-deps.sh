#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when missing, showing
# apt's progress.
#
#   scripts/install-deps.sh [PROFILE]...
#   scripts/install-deps.sh --list PROFILE...   (the packages, one a line; installs nothing)
#
# Profiles (several may be given; none means "ci", everything):
#   demo     build the programs (scripts/demo.sh) and run the README's recipes
#   test     build and run the test suite (scripts/test.sh)
#   bench    the benchmarks and bench/run
#   fuzz     clang with libFuzzer and the sanitizer runtimes
#   package  the Debian package and its checks (cpack, lintian, man, systemd)
#   docs     man page checks (mandoc -T lint)
#   windows  the Windows cross build and its tests under Wine
#   kube     the container images (buildah) and the Kubernetes manifest's
#            check (Node.js; npm comes with the machine's Node.js)
#   browser  headless Chromium, to open ravo-swarm's HTML report in CI
#   ci       all of the above (.ci/run)
#
# To add a package, put it in the array of the purpose it serves; to add a
# profile, add its array and a line in profile_packages.
set -euo pipefail

# What building the two programs needs.
build_packages=(cmake ninja-build g++ libssl-dev openssl nlohmann-json3-dev ca-certificates libncurses-dev libcli11-dev liburing-dev pkgconf)
# What the README's recipes call besides the programs and the shell's
# essentials (Debian's Essential packages: coreutils, grep, sed, ...).
recipe_packages=(jq)
# The test suite: GoogleTest, and the tools the end-to-end tests and the
# README recipes call.
test_packages=(libgtest-dev libgmock-dev jq procps tmux libxml2-utils librsvg2-bin python3 python3-yaml)
# Benchmarks: Google Benchmark, protobuf as the codec's yardstick, and the
# whole-process measurements of bench/run.
bench_packages=(libbenchmark-dev libprotobuf-dev protobuf-compiler time procps)
# Fuzz targets and the clang sanitizer builds.
fuzz_packages=(clang libclang-rt-14-dev llvm)
# The Debian package: dependency lookup, lintian, man -w, systemd-analyze.
package_packages=(dpkg-dev file lintian man-db systemd)
# Man page checks.
docs_packages=(mandoc)
# A real browser for ravo-swarm's HTML report (.ci/run takes a screenshot;
# the test that opens it is skipped without it). Heavy, so not in "test".
browser_packages=(chromium python3)
# Windows cross build, its OpenSSL from source and its tests under Wine
# (scripts/build-windows.sh, scripts/test-windows.sh, which also build the
# Linux server and check events with jq and certificates made by openssl).
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                  googletest dpkg-dev make perl wine64 mandoc zip jq openssl)

# The test suite's load test across network namespaces
# (tests/e2e/swarm_across_hosts_test.cpp): ip netns and tap devices, joined
# by vde2: a switch per host, and wirefilter delayed links between them.
test_packages+=(iproute2 vde2)

# --- kube: container images built and run with buildah (vfs storage,
# chroot isolation), stripped programs (binutils), the Kubernetes
# manifest's schema check under Node.js (scripts/check-kubernetes.sh).
kube_packages=(buildah binutils nodejs)
# --- end of kube

profile_packages() {
    case $1 in
        demo) echo "${build_packages[@]} ${recipe_packages[@]}" ;;
        test) echo "${build_packages[@]} ${recipe_packages[@]} ${test_packages[@]}" ;;
        bench) echo "${build_packages[@]} ${test_packages[@]} ${bench_packages[@]}" ;;
        fuzz) echo "${build_packages[@]} ${fuzz_packages[@]}" ;;
        package) echo "${build_packages[@]} ${package_packages[@]}" ;;
        docs) echo "${docs_packages[@]}" ;;
        windows) echo "${windows_packages[@]}" ;;
        kube) echo "${kube_packages[@]}" ;;
        browser) echo "${browser_packages[@]}" ;;
        ci) echo "${build_packages[@]} ${recipe_packages[@]} ${test_packages[@]} ${bench_packages[@]} ${fuzz_packages[@]}" \
                 "${package_packages[@]} ${docs_packages[@]} ${windows_packages[@]}" \
                 "${kube_packages[@]} ${browser_packages[@]}" ;;
        *) echo "install-deps.sh: unknown profile '$1' (demo, test, bench, fuzz, package, docs, windows, kube, browser, ci)" >&2
           return 1 ;;
    esac
}

list_only=0
if [[ ${1:-} == --list ]]; then
    list_only=1
    shift
fi
profiles=("$@")
((${#profiles[@]})) || profiles=(ci)
wanted=()
for profile in "${profiles[@]}"; do
    names=$(profile_packages "$profile")
    read -r -a list <<<"$names"
    wanted+=("${list[@]}")
done

if ((list_only)); then
    printf '%s\n' "${wanted[@]}" | sort -u
    exit 0
fi

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
    echo "install-deps: everything for ${profiles[*]} is installed"
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages for ${profiles[*]}: ${missing[*]}" >&2
    echo "run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "install-deps: installing for ${profiles[*]}: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
