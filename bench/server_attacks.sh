#!/usr/bin/env bash
# The attacks of bench/attackers.hpp against two ravo-server builds side by
# side: for each attack and each of ROUNDS rounds, one run of each build in
# turn (alternating which goes first), each with 100 players over 25
# loopback addresses, a real join from 127.0.0.1 every 100 ms and the attack
# started once the players are in, measured for SECONDS. Loopback only;
# every run is bounded by bench/server_load.sh's own limits.
#
#   bench/server_attacks.sh NEW_SERVER OLD_SERVER [SECONDS] [ROUNDS] [ATTACK:N ...]
#
# Prints one line per run: attack, build, round, then the figures of
# bench/server_load.
set -euo pipefail
cd "$(dirname "$0")/.."
new=${1:?new server}
old=${2:?old server}
seconds=${3:-60}
rounds=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
attacks=("$@")
((${#attacks[@]})) || attacks=(crowd:300 crowd:600 squat:62 hello:64 login-flood:62 line-flood:64)
export SERVER_LOAD=${SERVER_LOAD:-build/bench/server_load} JOINS=1 PLAYER_ADDRESSES=25 CAPACITY=120 ATTACK_START=after
for attack in "${attacks[@]}"; do
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(new old); else order=(old new); fi
    for build in "${order[@]}"; do
      program=$new; [[ $build == old ]] && program=$old
      line=$(ATTACK=${attack%%:*} ATTACKERS=${attack##*:} bench/server_load.sh 100 "$seconds" "$program")
      echo "attack=$attack build=$build round=$round $line"
    done
  done
done
