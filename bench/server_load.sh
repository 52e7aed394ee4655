#!/usr/bin/env bash
# Runs one ravo-server (the program given, default build-bench/bin/ravo-server)
# on a free port of 127.0.0.1 with the sample data directory and 4 bots, puts
# N players on it with bench/server_load, and prints its line of figures.
#
#   bench/server_load.sh PLAYERS [SECONDS] [SERVER_PROGRAM] [extra server options...]
#
# In the environment: ATTACK=KIND ATTACKERS=N add an attack (see
# bench/attackers.hpp); JOINS=1 adds a real join from 127.0.0.1 every 100 ms;
# PLAYER_ADDRESSES=K spreads the players over K loopback addresses;
# ATTACK_START=after starts the attack once the players are in;
# CAPACITY=N sets --capacity (default PLAYERS + 10); SERVER_LOAD=PATH the
# load generator (default build-bench/bench/server_load).
set -euo pipefail
cd "$(dirname "$0")/.."
players=${1:?players}
seconds=${2:-10}
server=${3:-build-bench/bin/ravo-server}
shift $(( $# < 3 ? $# : 3 ))
load=${SERVER_LOAD:-build-bench/bench/server_load}
events=$(mktemp)
"$server" --port 0 --data examples/data --bots 4 --capacity "${CAPACITY:-$((players + 10))}" "$@" >"$events" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f "$events"' EXIT
for _ in $(seq 100); do grep -q '"listening"' "$events" && break; sleep 0.05; done
port=$(grep -m1 '"listening"' "$events" | sed 's/.*"port":\([0-9]*\).*/\1/')
"$load" --port "$port" --server-pid "$pid" --players "$players" --seconds "$seconds" --threads 4 \
  --log "$events" --joins "${JOINS:-0}" --player-addresses "${PLAYER_ADDRESSES:-1}" \
  ${ATTACK:+--attack "$ATTACK" --attackers "${ATTACKERS:-300}" --attack-start "${ATTACK_START:-before}"}
