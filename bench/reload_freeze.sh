#!/usr/bin/env bash
# How much a reload of the largest accounts file ravo-server accepts (16 MiB,
# about 1.2 million accounts) holds up a playing client, and what it costs
# in memory. Runs one ravo-server (the program given, default
# build/bin/ravo-server) on a free port of 127.0.0.1 with such a data
# directory, a ravo-client that pings back to back (a "ping" every 5 ms, the
# next one after the result), and sends SIGHUP RELOADS times, each after the
# last "reloaded" and a second of rest. Prints one line:
#
#   reloads=N rtt_max_ms=X rtt_p50_ms=X pings=N reload_ms=A/B/C rss_start_mib=X rss_peak_mib=X rss_end_mib=X
#
# rtt_max_ms is the worst round trip of a ping (timed as its "sent" and
# "result" lines arrive here), reload_ms the time from each SIGHUP to its
# "reloaded" line, rss_* the server's resident memory after start-up, its
# peak (VmHWM) and after the last reload.
#
#   bench/reload_freeze.sh [SERVER_PROGRAM] [CLIENT_PROGRAM] [RELOADS] [extra server options...]
#
# RELOADS 0 measures the same session without a reload.
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-build/bin/ravo-server}
client=${2:-build/bin/ravo-client}
reloads=${3:-3}
shift $(( $# < 3 ? $# : 3 ))

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# 16 MiB exactly: the sample accounts, then 14-byte lines, then a comment
# that fills up the last bytes.
limit=$((16 << 20))
mkdir "$work/data"
cp examples/data/tokens "$work/data/tokens"
{
  cat examples/data/accounts
  head_bytes=$(wc -c <examples/data/accounts)
  lines=$(((limit - head_bytes - 16) / 14))
  seq -f 'p%07.0f open' 1 "$lines"
  rest=$((limit - head_bytes - lines * 14))
  printf '#%*s\n' $((rest - 2)) '' | tr ' ' '-'
} >"$work/data/accounts"
(($(wc -c <"$work/data/accounts") == limit)) || { echo "reload_freeze: accounts file is not $limit bytes" >&2; exit 1; }

"$server" --port 0 --data "$work/data" "$@" >"$work/server.jsonl" 2>&1 &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 200); do grep -q '"listening"' "$work/server.jsonl" && break; sleep 0.05; done
port=$(grep -m1 '"listening"' "$work/server.jsonl" | sed 's/.*"port":\([0-9]*\).*/\1/')
rss() { awk -v key="$1:" '$1 == key { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
rss_start=$(rss VmRSS)

# The client's lines, each with the time it arrived.
seconds=$((5 + reloads * 3))
commands=$(for _ in $(seq $((seconds * 200))); do printf 'ping;pause 5;'; done)
mkfifo "$work/client.fifo"
while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done <"$work/client.fifo" >"$work/client.log" &
reader_pid=$!
"$client" --port "$port" --login demo --duration-ms $((seconds * 1000)) --commands "$commands" \
  >"$work/client.fifo" 2>"$work/client.err" &
client_pid=$!
pids+=("$client_pid")
for _ in $(seq 200); do grep -q '"result"' "$work/client.log" 2>/dev/null && break; sleep 0.05; done
sleep 1

reload_ms=()
for i in $(seq "$reloads"); do
  start=$EPOCHREALTIME
  kill -HUP "$server_pid"
  for _ in $(seq 600); do (($(grep -c '"reloaded"' "$work/server.jsonl" || true) >= i)) && break; sleep 0.01; done
  reload_ms+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  sleep 1
done
rss_end=$(rss VmRSS)
rss_peak=$(rss VmHWM)
(($(grep -c '"reloaded"' "$work/server.jsonl" || true) == reloads)) || { echo "reload_freeze: a reload did not end" >&2; exit 1; }
kill -INT "$client_pid"
wait "$client_pid" "$reader_pid" 2>/dev/null || true
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true

# A ping's round trip: its "sent" line to the "result" of the same request.
read -r rtt_max rtt_p50 pings < <(
  sed -n 's/^\([0-9.]*\) {"event":"\(sent\|result\)","time":"[^"]*","request":\([0-9]*\).*/\1 \2 \3/p;
          s/^\([0-9.]*\) {"event":"\(sent\|result\)","request":\([0-9]*\).*/\1 \2 \3/p' "$work/client.log" |
    awk '$2 == "sent" { at[$3] = $1 } $2 == "result" && ($3 in at) { print ($1 - at[$3]) * 1000 }' |
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - 0"; exit } printf "%.1f %.2f %d\n", v[NR], v[int((NR + 1) / 2)], NR }')
echo "reloads=$reloads rtt_max_ms=$rtt_max rtt_p50_ms=$rtt_p50 pings=$pings reload_ms=$(IFS=/; echo "${reload_ms[*]}")" \
  "rss_start_mib=$rss_start rss_peak_mib=$rss_peak rss_end_mib=$rss_end"
