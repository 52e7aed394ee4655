#!/usr/bin/env bash
# Soak: many ravo-client sessions at once against one ravo-server on
# 127.0.0.1 (default 200 clients for 60 s) with logins, scripted commands,
# a shared world frame and vehicles, some of them taken and driven.
# Passes when
#   - every client exited 0 with "stopped" as its last event, wrote nothing
#     on standard error and never reported "rtt_lost";
#   - the server wrote nothing on standard error, dropped no connection,
#     saw every client leave with a Leave, and exits 0 on SIGINT;
#   - the server's RSS at the end is within 10 % of its RSS 10 s in.
# The whole run is bounded: clients are killed after duration + 60 s, the
# script gives up after duration + 120 s.
#
#   scripts/soak.sh                  200 clients, 60 s
#   SOAK_CLIENTS=20 SOAK_SECONDS=15 scripts/soak.sh
#   SOAK_BUILD=dir                   build directory (default build-soak)
set -euo pipefail
cd "$(dirname "$0")/.."

clients=${SOAK_CLIENTS:-200}
seconds=${SOAK_SECONDS:-60}
build=${SOAK_BUILD:-build-soak}
bots=20
vehicles=20
drivers=$((clients < vehicles ? clients : vehicles))
((seconds >= 15)) || { echo "soak: SOAK_SECONDS must be at least 15" >&2; exit 2; }
limit=$((seconds + 120))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVO_TESTS=OFF -DRAVO_BENCH=OFF >/dev/null
cmake --build "$build" --target ravo-client ravo-server >/dev/null

work=$(mktemp -d)
server_pid=
client_pids=()
cleanup() {
  local pid
  for pid in "${client_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n $server_pid ]]; then kill -9 "$server_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
started=$SECONDS
over_time() { ((SECONDS - started > limit)); }
rss_kib() { awk '/^VmRSS:/ { r = $2 } END { print r + 0 }' "/proc/$server_pid/status" 2>/dev/null || echo 0; }

mkdir -p "$work/data" "$work/clients"
for ((i = 0; i < clients; i++)); do printf 'soak%03d open\n' "$i"; done >"$work/data/accounts"
"$build/bin/ravo-server" --host 127.0.0.1 --port 0 --data "$work/data" --bots "$bots" \
  --vehicles "$vehicles" --capacity $((clients + 8)) --players-per-address $((clients + 8)) >"$work/server.jsonl" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 1 200); do
  port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$work/server.jsonl" | head -n1)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { echo "soak: ravo-server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

# Commands spread over the session; the pauses add up to well under the
# duration so that every session ends by its duration.
step=$(((seconds * 1000 - 8000) / 6))
first_vehicle=$((bots + 1))
for ((i = 0; i < clients; i++)); do
  args=(--host 127.0.0.1 --port "$port" --login "$(printf 'soak%03d' "$i")" --shared-world 1
        --vehicles 1 --duration-ms $((seconds * 1000)))
  if ((i < drivers)); then
    vehicle=$((first_vehicle + i))
    args+=(--vehicle-drive 12 --commands
           "vehicle-take $vehicle;pause $((step * 3));vehicle-release $vehicle;pause $step;who")
  else
    args+=(--commands "who;pause $step;say soak $i;pause $step;who;pause $step;say again $i")
  fi
  timeout -s KILL $((seconds + 60)) "$build/bin/ravo-client" "${args[@]}" \
    >"$work/clients/$i.jsonl" 2>"$work/clients/$i.err" &
  client_pids+=($!)
  ((i % 20 == 19)) && sleep 0.05
done
all_started=$SECONDS

sleep 10
rss_early=$(rss_kib)
# The end: just before the first sessions reach their duration.
while ((SECONDS - all_started < seconds - 2)) && ! over_time; do sleep 1; done
rss_end=$(rss_kib)
joined_at_end=$(grep -c '"event":"joined"' "$work/server.jsonl" || true)

failed_exits=0
for i in "${!client_pids[@]}"; do
  status=0
  wait "${client_pids[$i]}" || status=$?
  echo "$status" >"$work/clients/$i.status"
  ((status == 0)) || failed_exits=$((failed_exits + 1))
done
client_pids=()
over_time && { echo "soak: time limit reached" >&2; exit 1; }

kill -INT "$server_pid"
server_status=0
for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then
  server_status=timeout
else
  wait "$server_pid" || server_status=$?
fi
server_pid=

# Per client: exit 0, last event "stopped", no "rtt_lost", empty stderr.
bad=0
bad_list=()
rtt_samples=0
results=0
for ((i = 0; i < clients; i++)); do
  out=$work/clients/$i.jsonl
  problem=
  [[ $(cat "$work/clients/$i.status") == 0 ]] || problem+=" exit=$(cat "$work/clients/$i.status")"
  [[ $(tail -n1 "$out" | jq -r .event 2>/dev/null) == stopped ]] || problem+=" last=$(tail -n1 "$out" | head -c 120)"
  grep -q '"event":"rtt_lost"' "$out" && problem+=" rtt_lost"
  [[ -s $work/clients/$i.err ]] && problem+=" stderr=$(head -c 200 "$work/clients/$i.err")"
  rtt_samples=$((rtt_samples + $(grep -c '"event":"rtt"' "$out" || true)))
  results=$((results + $(grep -c '"event":"result"' "$out" || true)))
  if [[ -n $problem ]]; then
    bad=$((bad + 1))
    ((${#bad_list[@]} < 10)) && bad_list+=("client $i:$problem")
  fi
done

server_problems=()
[[ -s $work/server.err ]] && server_problems+=("stderr: $(head -c 300 "$work/server.err")")
[[ $server_status == 0 ]] || server_problems+=("exit status $server_status after SIGINT")
dropped=$(grep -c '"event":"dropped"\|"event":"accept_failed"\|"event":"rejected"' "$work/server.jsonl" || true)
((dropped == 0)) || server_problems+=("$dropped dropped/rejected: $(grep -m3 '"event":"dropped"\|"event":"accept_failed"\|"event":"rejected"' "$work/server.jsonl" | tr '\n' ' ')")
left_by_leave=$(grep '"event":"left"' "$work/server.jsonl" | grep -c '"reason":"leave"' || true)
((left_by_leave == clients)) || server_problems+=("$left_by_leave of $clients clients left with a Leave")
rss_change=$(awk -v a="$rss_early" -v b="$rss_end" 'BEGIN { if (a == 0) print "?"; else printf "%+.1f", (b - a) * 100 / a }')
rss_ok=$(awk -v a="$rss_early" -v b="$rss_end" 'BEGIN { if (a == 0) { print 0; exit } d = (b - a) / a; print (d <= 0.10 && d >= -0.10) ? 1 : 0 }')
((rss_ok)) || server_problems+=("RSS changed by ${rss_change} %")

echo "soak: $clients clients, ${seconds} s, $bots bots, $vehicles vehicles ($drivers driven)"
echo "  clients clean: $((clients - bad)) of $clients (non-zero exits: $failed_exits)"
echo "  joined: $joined_at_end, left with Leave: $left_by_leave, dropped/rejected: $dropped"
echo "  rtt samples: $rtt_samples, command results: $results"
echo "  server RSS: ${rss_early} KiB at 10 s, ${rss_end} KiB at the end (${rss_change} %)"
echo "  wall time: $((SECONDS - started)) s"
for line in "${bad_list[@]}"; do echo "  $line"; done
for line in "${server_problems[@]}"; do echo "  server: $line"; done
if ((bad == 0 && ${#server_problems[@]} == 0)); then
  echo "soak: PASS"
else
  echo "soak: FAIL"
  exit 1
fi
