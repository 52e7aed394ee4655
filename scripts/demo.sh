#!/usr/bin/env bash
# Installs what the programs and the README's recipes need (jq included),
# builds the four programs (ravo-client, ravo-server, ravo-swarm, ravo-view),
# starts a local ravo-server with gameplay, bots and vehicles on a free port,
# runs ravo-client against it for a few seconds with a login, a shared world
# and vehicles, and shows its events.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== checking the Debian packages the demo and the README's recipes need (a compiler, CMake, Ninja, OpenSSL, nlohmann-json, ncurses, jq)"
bash scripts/install-deps.sh demo
echo "== configuring build/ (RelWithDebInfo, without tests and benchmarks)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVO_TESTS=OFF -DRAVO_BENCH=OFF >/dev/null
# Without tests and benchmarks the default target is every program (and the
# man pages), so that each recipe of the README finds its program.
echo "== building ravo-client, ravo-server, ravo-swarm and ravo-view into build/bin (the first time takes a minute or two)"
cmake --build build 2>&1 | sed -u 's/^/   /'
echo "== starting ravo-server with examples/data, 3 bots and 2 vehicles on a free port"

work=$(mktemp -d)
cp -r examples/data "$work/data"
server_out="$work/server.jsonl"
build/bin/ravo-server --port 0 --data "$work/data" --bots 3 --vehicles 2 >"$server_out" 2>"$work/server.err" &
server_pid=$!
cleanup() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

port=
for _ in $(seq 1 100); do
  port=$(grep -m1 '"event":"listening"' "$server_out" 2>/dev/null | sed -n 's/.*"port":\([0-9]*\).*/\1/p' || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { echo "ravo-server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }
echo "== ravo-server listening on 127.0.0.1:$port"
head -n1 "$server_out"

echo "== status query"
build/bin/ravo-client --port "$port" --query 1

echo "== a session of 3 s: login, shared world, vehicles, three commands (take a vehicle and drive it)"
build/bin/ravo-client --port "$port" --login demo --shared-world 1 --vehicles 1 \
  --vehicle-drive 12 --duration-ms 3000 --commands "who;vehicle-take 4;say hello from the demo"

echo "== ravo-server events"
cat "$server_out"

# ravo-view: the same world as a live map in the terminal (offered only
# when the demo runs on one).
view_command=(build/bin/ravo-client --port "$port" --login guest --shared-world 1 --vehicles 1
              --vehicle-drive 12 --duration-ms 20000 --commands "vehicle-take 4")
if [[ -t 0 && -t 1 ]]; then
  read -r -p "== show the world as a live map for 20 s with ravo-view (q quits)? [y/N] " answer || answer=
  [[ $answer == [yY]* ]] && { "${view_command[@]}" | build/bin/ravo-view; }
else
  echo "== run the demo on a terminal to be offered the live map of ravo-view"
fi
