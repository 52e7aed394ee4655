#!/usr/bin/env bash
# ravo-swarm's user and system CPU, one build beside another: N sessions on
# one thread (ramped at 1000 per second, then held for DURATION_MS) against
# a fresh ravo-server of the same build (--players-per-address and
# --unjoined-per-address raised), the swarm's CPU read from /proc over the
# middle half of the held time. Rounds alternate between the two builds;
# prints every round, then each build's mean with its range and the ratio
# of the user times. Each round also runs AFTER_BIN's loopback_floor
# --design burst with as many connections (when it is there) and shows
# each build's whole CPU (user + system) as a ratio to the floor's source
# side of that round.
#
#   bench/swarm_user_time.sh BEFORE_BIN AFTER_BIN [SESSIONS [DURATION_MS [ROUNDS]]]
#                                                  defaults 1000 10000 3
# BEFORE_BIN and AFTER_BIN are the bin/ folders of two builds (for example a
# build of main in a second folder and this tree's build/bin).
# BEFORE_ARGS and AFTER_ARGS (environment) are added to each build's
# ravo-swarm command line, for example AFTER_ARGS="--io epoll".
#
# Only 127.0.0.1 is used. Needs jq.
set -euo pipefail

before=${1:?usage: bench/swarm_user_time.sh BEFORE_BIN AFTER_BIN [SESSIONS [DURATION_MS [ROUNDS]]]}
after=${2:?usage: bench/swarm_user_time.sh BEFORE_BIN AFTER_BIN [SESSIONS [DURATION_MS [ROUNDS]]]}
n=${3:-1000}
duration_ms=${4:-10000}
rounds=${5:-3}
command -v jq >/dev/null || { echo "bench/swarm_user_time.sh needs jq" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for i in $(seq 0 $((n - 1))); do printf 'bot-%04d open\n' "$i"; done >"$work/accounts"
hz=$(getconf CLK_TCK)

# One run of the swarm in `bin` with the extra words `extra`. Prints
# "USER_PCT SYS_PCT JOINED FAILED JOIN_P95_MS".
one_run() {
  local bin=$1 extra=$2
  "$bin/ravo-server" --host 127.0.0.1 --port 0 --data "$work" --capacity "$((n + 100))" \
    --unjoined-per-address 256 --players-per-address "$((n + 100))" --events-per-second 100000 \
    >"$work/server.jsonl" 2>"$work/server.err" &
  server_pid=$!
  local port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$work/server.jsonl" | head -n1)
    [[ -n $port ]] && break
    sleep 0.05
  done
  [[ -n $port ]] || { echo "ravo-server did not start" >&2; exit 1; }
  "$bin/ravo-swarm" --port "$port" --sessions "$n" --threads 1 --login-prefix bot- --shared-world 1 \
    --duration-ms "$duration_ms" --ramp-per-second 1000 $extra >"$work/swarm.jsonl" 2>"$work/swarm.err" &
  local pid=$!
  sleep "$(awk -v n="$n" -v d="$duration_ms" 'BEGIN { print n / 1000 + 1 + d / 4000 }')"
  # The process that runs the sessions: the swarm's child, if it has one.
  local child; child=$(pgrep -P "$pid" | head -n1 || true)
  child=${child:-$pid}
  local u0 s0 u1 s1 w0 w1
  read -r u0 s0 < <(awk '{ print $14, $15 }' "/proc/$child/stat")
  w0=$(date +%s.%N)
  sleep "$(awk -v d="$duration_ms" 'BEGIN { print d / 2000 }')"
  read -r u1 s1 < <(awk '{ print $14, $15 }' "/proc/$child/stat")
  w1=$(date +%s.%N)
  wait "$pid" || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  local counts; counts=$(tail -n1 "$work/swarm.jsonl" | jq -r '"\(.joined) \(.failed) \(.join_ms.p95)"')
  awk -v a="$u0" -v b="$u1" -v c="$s0" -v d="$s1" -v s="$w0" -v e="$w1" -v hz="$hz" -v k="$counts" \
    'BEGIN { w = e - s; printf "%.1f %.1f %s\n", (b - a) / hz / w * 100, (d - c) / hz / w * 100, k }'
}

# The floor's source side for as many connections as sessions, or "-".
floor_source() {
  [[ -x $after/loopback_floor ]] || { echo "-"; return; }
  "$after/loopback_floor" --connections "$n" --duration-ms "$duration_ms" --design burst --threads 1 2>/dev/null |
    jq -r '.source_cpu_pct' || echo "-"
}

echo "| round | build | user % of a core | system % | joined | failed | join p95 ms | floor source % | CPU / floor |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
: >"$work/before.txt"
: >"$work/after.txt"
for round in $(seq 1 "$rounds"); do
  for side in before after; do
    bin=$before
    extra=${BEFORE_ARGS:-}
    if [[ $side == after ]]; then bin=$after; extra=${AFTER_ARGS:-}; fi
    read -r user sys joined failed join95 <<<"$(one_run "$bin" "$extra")"
    floor=$(floor_source)
    ratio=$(awk -v u="$user" -v s="$sys" -v f="$floor" 'BEGIN { if (f == "-" || f == 0) print "-"; else printf "%.2f", (u + s) / f }')
    echo "$user $sys $ratio" >>"$work/$side.txt"
    echo "| $round | $side | $user | $sys | $joined | $failed | $join95 | $floor | $ratio |"
  done
done
summary() {
  awk '{ u += $1; s += $2; if (NR == 1 || $1 < lo) lo = $1; if (NR == 1 || $1 > hi) hi = $1
         if (NR == 1 || $2 < slo) slo = $2; if (NR == 1 || $2 > shi) shi = $2
         if ($3 != "-") { r += $3; m++; if (m == 1 || $3 < rlo) rlo = $3; if (m == 1 || $3 > rhi) rhi = $3 } }
       END { printf "%.1f %.1f %.1f %.1f %.1f %.1f ", u / NR, lo, hi, s / NR, slo, shi
             if (m) printf "%.2f (%.2f-%.2f)", r / m, rlo, rhi; else printf "-" }' "$1"
}
read -r bu blo bhi bs bslo bshi br <<<"$(summary "$work/before.txt")"
read -r au alo ahi as aslo ashi ar <<<"$(summary "$work/after.txt")"
echo
echo "before: user $bu % ($blo-$bhi), system $bs % ($bslo-$bshi), CPU / floor source $br"
echo "after:  user $au % ($alo-$ahi), system $as % ($aslo-$ashi), CPU / floor source $ar"
awk -v a="$au" -v b="$bu" -v alo="$alo" -v ahi="$ahi" -v blo="$blo" -v bhi="$bhi" \
  'BEGIN { printf "user after / before: %.2f (%.2f-%.2f)\n", a / b, alo / bhi, ahi / blo }'
