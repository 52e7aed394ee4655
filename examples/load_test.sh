#!/bin/bash
# Bounded load test: N clients (default 200) with logins against one
# ravo-server at 20 ticks per second for 10 s sessions. Prints the server's
# CPU use over a 5 s window with every client active, and the clients'
# round trips from their "rtt" events. Everything ends within about 40 s.
#   examples/load_test.sh [BIN_DIR] [CLIENTS] [PORT]
set -u
BIN=${1:-build/bin}
CLIENTS=${2:-200}
PORT=${3:-30600}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"
for i in $(seq 1 "$CLIENTS"); do echo "u$i open"; done > "$WORK/data/accounts"
"$BIN/ravo-server" --port "$PORT" --capacity $((CLIENTS + 8)) --players-per-address $((CLIENTS + 8)) \
    --data "$WORK/data" \
    --duration-ms 40000 > "$WORK/server.log" 2>&1 &
SERVER=$!
sleep 0.5
CLIENT_PIDS=()
for i in $(seq 1 "$CLIENTS"); do
    timeout 60 "$BIN/ravo-client" --port "$PORT" --login "u$i" --shared-world 1 \
        --duration-ms 10000 > "$WORK/c$i.log" 2> "$WORK/c$i.err" &
    CLIENT_PIDS+=($!)
done
sleep 4
TICKS=$(getconf CLK_TCK)
T0=$(awk '{print $14 + $15}' /proc/$SERVER/stat); W0=$(date +%s.%N)
sleep 5
T1=$(awk '{print $14 + $15}' /proc/$SERVER/stat); W1=$(date +%s.%N)
awk -v t0="$T0" -v t1="$T1" -v w0="$W0" -v w1="$W1" -v hz="$TICKS" -v n="$CLIENTS" \
    'BEGIN { printf "server CPU: %.1f %% of one core with %d clients\n", (t1 - t0) / hz / (w1 - w0) * 100, n }'
wait "${CLIENT_PIDS[@]}"
kill -TERM "$SERVER"; wait "$SERVER"
echo "clients stopped cleanly: $(grep -l '"event":"stopped"' "$WORK"/c*.log | wc -l) / $CLIENTS"
echo "connections dropped by the server: $(grep -c '"event":"dropped"' "$WORK/server.log")"
grep -h '"event":"rtt"' "$WORK"/c*.log | sed 's/.*"ms":\([0-9-]*\),.*/\1/' | sort -n |
    awk '{ a[NR] = $1 } END { if (NR) printf "round trips: %d samples, median %d ms, p95 %d ms, max %d ms\n", NR, a[int(NR / 2) + 1], a[int(NR * 0.95)], a[NR] }'
