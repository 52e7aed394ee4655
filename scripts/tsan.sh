#!/usr/bin/env bash
# Builds the programs and the tests that exercise threads (the platform's
# signal flag, the client application with its interactive reader, the
# server's account reloader, the whole-program tests) under ThreadSanitizer
# in build-tsan and runs them.
# Fails on a failing test or on any ThreadSanitizer report, of the test
# programs or of the ravo-client and ravo-server processes they start.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RAVO_TSAN_BUILD:-build-tsan}  # the build directory can be chosen
# Half the cores: each whole-program test runs a server and its clients,
# several times slower under ThreadSanitizer, and their timing checks
# (round trips over delayed links, reports within a session's length) are
# meant for a machine that is busy, not one that is starved.
jobs=$(( $(nproc) / 2 > 2 ? $(nproc) / 2 : 2 ))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVO_TSAN=ON -DRAVO_BENCH=OFF \
  -DRAVO_WERROR=ON >/dev/null
mapfile -t targets < <(cmake --build "$build" --target help |
  sed -n 's/^\(test_\(shared_platform\|client_app\|server_ops_account_reloader\|e2e\)_[a-z0-9_]*\):.*/\1/p')
# The README's recipes install and run the build tree as a newcomer would
# (man pages, every program); the plain and the ASan suites run them, and
# this tree builds only what the threaded tests need.
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | grep -v '^test_e2e_readme_recipes_test$')
((${#targets[@]} > 0)) || { echo "tsan: no test programs found" >&2; exit 1; }
cmake --build "$build" --target ravo-client ravo-server "${targets[@]}" >/dev/null

reports=$(mktemp -d)
logs=$(mktemp -d)
trap 'rm -rf "$reports" "$logs"' EXIT
# Reports go to files, so that a child program's report does not change
# the output a whole-program test compares; the exit status still shows.
export TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 halt_on_error=0"

run_one() {
  local program=$1 logs=$2
  local name status=0
  name=$(basename "$program")
  timeout 300 "$program" >"$logs/$name.log" 2>&1 || status=$?
  if ((status == 0)); then
    echo "ok   $name"
  else
    echo "FAIL $name (exit $status)"
  fi
}
export -f run_one
printf '%s\n' "${targets[@]/#/$build/tests/}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs" | sort >"$logs/summary"
cat "$logs/summary"

status=0
if grep -q '^FAIL' "$logs/summary"; then
  status=1
  for failed in $(sed -n 's/^FAIL \([^ ]*\).*/\1/p' "$logs/summary"); do
    echo "== $failed"; tail -n 40 "$logs/$failed.log"
  done
fi
shopt -s nullglob
found=("$reports"/report*)
if ((${#found[@]} > 0)); then
  status=1
  echo "== ThreadSanitizer reports: ${#found[@]}"
  cat "${found[@]}"
fi
((status == 0)) && echo "tsan: ${#targets[@]} programs clean"
exit "$status"
