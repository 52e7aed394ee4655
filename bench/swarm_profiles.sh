#!/usr/bin/env bash
# ravo-swarm's cost with --stages beside the simple constant-rate form of
# the same shape: N sessions on 4 threads, ramped up over RAMP s at N/RAMP
# per second, all held, then ramped down over RAMP s:
#   staged:   --stages RAMPs:N,HOLDs:N,RAMPs:0
#   constant: --sessions N --ramp-per-second N/RAMP --duration-ms (HOLD+RAMP) s
# Both start the same N sessions (each once) with the same peak and the same
# length. Three runs of each, alternating, each against a fresh ravo-server
# (--capacity N); prints the swarm's CPU time (user + sys) and peak RSS per
# session of every run, and the staged/constant ratios with their spread.
# The records received are shown too: the two forms end different sessions
# first when ramping down (the staged form the newest, the constant form the
# oldest), which changes what the server sends, so the CPU per record
# received is given beside the CPU per session.
#
#   bench/swarm_profiles.sh [SESSIONS [HOLD_S [RAMP_S [SHARED_WORLD]]]]
#                                            defaults 10000 10 10 1
# SHARED_WORLD 0 leaves out the world's replication: the swarm's work is then
# its sessions' own (states, pings, join and leave), not what a loaded
# server manages to send.
#
# Only 127.0.0.1 is used. Needs jq and /usr/bin/time. Builds Release in
# build-bench (only ravo-server and ravo-swarm).
set -euo pipefail
cd "$(dirname "$0")/.."

n=${1:-10000}
hold_s=${2:-10}
ramp_s=${3:-10}
shared_world=${4:-1}
threads=4
command -v jq >/dev/null || { echo "bench/swarm_profiles.sh needs jq" >&2; exit 1; }
((n % ramp_s == 0)) || { echo "SESSIONS must be a multiple of RAMP_S" >&2; exit 2; }

build="build-bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVO_TESTS=OFF -DRAVO_BENCH=ON >/dev/null
cmake --build "$build" --target ravo-server ravo-swarm >/dev/null

# Every session and the server's side of it hold a descriptor each.
ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) >= n + 256 )) || { echo "too few file descriptors for $n sessions: $(ulimit -n)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data"
for ((i = 0; i < n; i++)); do printf 'bot-%04d open\n' "$i"; done >"$work/data/accounts"

start_server() {
  "$build/bin/ravo-server" --host 127.0.0.1 --port 0 --data "$work/data" --capacity "$n" \
    --unjoined-per-address 256 --events-per-second 100000 >"$work/server.jsonl" 2>"$work/server.err" &
  server_pid=$!
  port=
  for _ in $(seq 1 200); do
    port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$work/server.jsonl" | head -n1)
    [[ -n $port ]] && break
    sleep 0.05
  done
  [[ -n $port ]] || { echo "ravo-server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; server_pid=; }

# One run; prints "CPU_S PEAK_KIB STARTED JOINED FAILED RECORDS_IN".
run() {
  local form=$1
  local profile
  if [[ $form == staged ]]; then
    profile=(--stages "${ramp_s}s:$n,${hold_s}s:$n,${ramp_s}s:0")
  else
    profile=(--sessions "$n" --ramp-per-second "$((n / ramp_s))" --duration-ms "$(((hold_s + ramp_s) * 1000))")
  fi
  start_server
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$build/bin/ravo-swarm" --port "$port" \
    --threads "$threads" --login-prefix bot- --shared-world "$shared_world" --max-failed-sessions 100% \
    "${profile[@]}" >"$work/out.jsonl" 2>"$work/err" || true
  stop_server
  read -r user sys peak <"$work/time"
  tail -n1 "$work/out.jsonl" | jq -r --arg cpu "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    --arg peak "$peak" '"\($cpu) \($peak) \(.started) \(.joined) \(.failed) \(.records_in)"'
}

echo "## ravo-swarm --stages beside the constant-rate form ($(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) CPUs)"
echo
echo "$n sessions, $threads threads, ${ramp_s} s up, ${hold_s} s held, ${ramp_s} s down, --shared-world $shared_world; server --capacity $n"
echo
echo "| run | form | CPU s | CPU ms/session | peak RSS KiB | RSS KiB/session | started | joined | failed | records in |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
cpu_ratios=()
rss_ratios=()
record_ratios=()
for r in 1 2 3; do
  declare -A cpu=() rss=() records=() per=()
  for form in constant staged; do
    read -r c p started joined failed records_in <<<"$(run "$form")"
    cpu[$form]=$c; rss[$form]=$p; records[$form]=$records_in
    # Per session: each form starts n sessions, each once, unless some
    # failed and the staged form replaced them.
    per[$form]=$started
    echo "| $r | $form | $c | $(awk -v c="$c" -v n="$started" 'BEGIN { printf "%.3f", c * 1000 / n }') | $p | $(awk -v p="$p" -v n="$n" 'BEGIN { printf "%.1f", p / n }') | $started | $joined | $failed | $records_in |"
  done
  record_ratios+=("$(awk -v a="${cpu[staged]}" -v b="${cpu[constant]}" -v ra="${records[staged]}" -v rb="${records[constant]}" 'BEGIN { printf "%.3f", (a / ra) / (b / rb) }')")
  cpu_ratios+=("$(awk -v a="${cpu[staged]}" -v b="${cpu[constant]}" -v sa="${per[staged]}" -v sb="${per[constant]}" 'BEGIN { printf "%.3f", (a / sa) / (b / sb) }')")
  rss_ratios+=("$(awk -v a="${rss[staged]}" -v b="${rss[constant]}" 'BEGIN { printf "%.3f", a / b }')")
done
summary() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[2], v[1], v[NR] }'; }
echo
echo "| staged / constant, per session | median (min-max) of 3 | target |"
echo "|---|---:|---|"
echo "| CPU per session | $(summary "${cpu_ratios[@]}") | within 10 % |"
echo "| CPU per record received | $(summary "${record_ratios[@]}") | - |"
echo "| peak RSS per session | $(summary "${rss_ratios[@]}") | within 10 % |"
