#!/usr/bin/env bash
# Tests the Windows build under Wine: the Windows test programs (ctest in
# build-windows/), then whole-program runs of ravo-client.exe against the
# Linux ravo-server on 127.0.0.1. Expects scripts/build-windows.sh to have
# run; builds the Linux server (and client, for comparison) in build/ when
# missing.
#
# Wine runs with its own prefix (RAVO_WINEPREFIX, default
# ${XDG_CACHE_HOME:-$HOME/.cache}/ravo/wine-prefix), made once with
# "wineboot -i". If Wine cannot start, this script fails; it never skips.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${RAVO_JOBS:-6}

client_exe=$root/build-windows/bin/ravo-client.exe
[[ -f $client_exe ]] || { echo "test-windows: $client_exe is missing; run scripts/build-windows.sh" >&2; exit 1; }

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -x $wine ]] || { echo "test-windows: Wine is missing (Debian package wine64)" >&2; exit 1; }
export WINEPREFIX=${RAVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/ravo/wine-prefix}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# One prefix per machine; a half-made one (no registry yet) is made again.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== wine: creating the prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
  timeout 60 "$wineserver" -w || true
fi
# One wineserver for every run of this script, ended at the end. Wine's
# background services inherit the descriptors of the program that starts
# them: nothing of Wine writes into a pipe of this script, or a reader
# would wait for them.
"$wineserver" -p >/dev/null 2>&1 </dev/null
work=$(mktemp -d)
server_pid=
full_listener_pid=
cleanup() {
  [[ -n $server_pid ]] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  [[ -n $full_listener_pid ]] && { kill "$full_listener_pid" 2>/dev/null || true; wait "$full_listener_pid" 2>/dev/null || true; }
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine must start a program and hand back its output and status.
set +e
timeout 120 "$wine" "$client_exe" --port </dev/null >"$work/wine-check.out" 2>&1
wine_status=$?
set -e
if [[ $wine_status -ne 1 || $(cat "$work/wine-check.out") != "missing value" ]]; then
  echo "test-windows: FAILED: Wine cannot run ravo-client.exe (status $wine_status): $(cat "$work/wine-check.out")" >&2
  exit 1
fi
echo "== $("$wine" --version 2>/dev/null </dev/null || echo 'wine') runs ravo-client.exe"

echo "== Windows test programs"
ctest --test-dir build-windows --output-on-failure -j "$jobs"

echo "== whole programs: ravo-client.exe against the Linux ravo-server"
if [[ ! -x build/bin/ravo-server || ! -x build/bin/ravo-client ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target ravo-server ravo-client -j "$jobs" >/dev/null
fi
server_bin=$root/build/bin/ravo-server
linux_client=$root/build/bin/ravo-client

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1: $2" >&2; failures=$((failures + 1)); }

# start_server ARGS...: a ravo-server on a free port; sets port and pin.
start_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  : >"$work/server.jsonl"
  "$server_bin" --port 0 "$@" >"$work/server.jsonl" 2>"$work/server.err" &
  server_pid=$!
  port=
  for _ in $(seq 1 200); do
    port=$(head -n1 "$work/server.jsonl" | jq -r 'select(.event=="listening") | .port' 2>/dev/null || true)
    [[ -n $port ]] && break
    sleep 0.025
  done
  [[ -n $port ]] || { echo "test-windows: ravo-server did not start: $(cat "$work/server.err")" >&2; exit 1; }
  pin=$(head -n1 "$work/server.jsonl" | jq -r .pin)
}

# client NAME ARGS...: runs ravo-client.exe (bounded) with standard input
# from $work/NAME.in when present; leaves NAME.out, NAME.err, NAME.status.
client() {
  local name=$1
  shift
  local input=/dev/null
  [[ -f $work/$name.in ]] && input=$work/$name.in
  set +e
  timeout 60 "$wine" "$client_exe" "$@" <"$input" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
  set -e
}

status_of() { cat "$work/$1.status"; }
# The kinds of events a run wrote (their order depends on timing).
events_of() { jq -r .event "$work/$1.out" | sort -u | tr '\n' ' '; }
# check NAME JQ-FILTER DESCRIPTION: the filter over all lines (slurped) is true.
check() {
  if jq -e -s "$2" "$work/$1.out" >/dev/null 2>&1; then pass "$1: $3"; else fail "$1" "$3 ($(head -c 600 "$work/$1.out"; cat "$work/$1.err"))"; fi
}
# Every line is one JSON object ending in a line feed alone.
check_lines() {
  if grep -q $'\r' "$work/$1.out"; then fail "$1" "carriage return in the event stream"; return; fi
  if ! jq -e . "$work/$1.out" >/dev/null 2>&1; then fail "$1" "a line that is not JSON"; return; fi
  pass "$1: JSON lines, line feed only"
}
check_status() {
  if [[ $(status_of "$1") == "$2" ]]; then pass "$1: exit status $2"; else fail "$1" "exit status $(status_of "$1"), expected $2 ($(cat "$work/$1.err"))"; fi
}
check_stderr() {
  if [[ $(cat "$work/$1.err") == "$2" ]]; then pass "$1: standard error \"$2\""; else fail "$1" "standard error \"$(cat "$work/$1.err")\", expected \"$2\""; fi
}

cp -r examples/data "$work/data"
start_server --data "$work/data" --key-dir "$work/keys" --bots 2 --vehicles 1

# A plain session with the shared world, a login and a command; the same
# events as the Linux client's in the same run.
client plain --port "$port" --shared-world 1 --login demo --commands "who" --duration-ms 1500
check_status plain 0
check_lines plain
check plain '.[0].event == "adapter" and .[-1].event == "stopped" and (.[-2] | .event == "leaving" and .reason == "duration")' "adapter first, leaving (duration) and stopped last"
check plain 'any(.[]; .event == "active") and any(.[]; .event == "remote") and any(.[]; .event == "login" and .ok == true)' "joined, sees the bots, logged in"
check plain 'any(.[]; .event == "sent" and .text == "[redacted]") and any(.[]; .event == "result" and .ok == true)' "login redacted, command answered"
check plain 'any(.[]; .event == "tls" and .secure == false and .verified == false)' "plain connection in the tls event"
set +e
timeout 60 "$linux_client" --port "$port" --shared-world 1 --login demo --commands "who" --duration-ms 1500 \
  >"$work/linux.out" 2>"$work/linux.err"
set -e
if [[ $(events_of plain) == "$(events_of linux)" ]]; then
  pass "plain: the same kinds of events as the Linux client"
else
  fail plain "events [$(events_of plain)] differ from the Linux client's [$(events_of linux)]"
fi

# Arguments reach the program in UTF-16 and become UTF-8: the server gets
# "é" as the bytes C3 A9 (text in another encoding is refused as invalid
# UTF-8) and relays it back unchanged.
client say_utf8 --port "$port" --login demo --commands "say dé" --duration-ms 800
check_status say_utf8 0
check say_utf8 'any(.[]; .event == "result" and .ok == true and .text == "said") and any(.[]; .event == "notice" and .text == "demo: dé")' "the server took \"say dé\" as UTF-8 and relayed it"
if grep -qF '"text":"say dé"' "$work/say_utf8.out"; then pass "say_utf8: the sent event shows the UTF-8 bytes"; else fail say_utf8 "no sent event with the UTF-8 text"; fi

# TLS with the server's key pin, and a join token from a login file.
printf 'ravo:demo-join-token-not-a-secret\r\n' >"$work/token"
client pinned --port "$port" --tls-pin "$pin" --login-file "$work/token" --shared-world 1 --duration-ms 800
check_status pinned 0
if jq -e -s --arg pin "$pin" 'any(.[]; .event == "tls" and .secure and .verified and .peer_pin == $pin)' "$work/pinned.out" >/dev/null; then
  pass "pinned: secure, verified, the server's pin"
else
  fail pinned "no verified tls event with the pin ($(cat "$work/pinned.out" "$work/pinned.err" | head -c 600))"
fi
check pinned 'any(.[]; .event == "login" and .ok == true)' "the join token logs in"
if [[ -e $work/token ]]; then fail pinned "the login file is still there"; else pass "pinned: the login file is deleted"; fi

client wrong_pin --port "$port" --tls-pin "sha256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" --duration-ms 500
check_status wrong_pin 1
check_stderr wrong_pin "TLS: the server's key $pin does not match the pin sha256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="

# TLS verified against a CA file: a certificate for 127.0.0.1 signed by a
# test authority.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=ravo test ca" -days 2 \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=ravo test server" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
start_server --tls-cert "$work/server.pem" --tls-key "$work/server.key" --data "$work/data"
client authority --port "$port" --tls-ca "$work/ca.pem" --login guest --duration-ms 800
check_status authority 0
check authority 'any(.[]; .event == "tls" and .secure and .verified) and any(.[]; .event == "login" and .ok)' "secure and verified by the CA file"
# A CA file, a login file and a commands file in a folder whose name holds
# letters of no single ANSI code page, opened by their UTF-8 names.
unicode_dir="$work/données-λ"
mkdir -p "$unicode_dir"
cp "$work/ca.pem" "$unicode_dir/ca λ.pem"
printf 'guest\r\n' >"$unicode_dir/login é"
printf 'who\r\nsay é λ\r\n' >"$unicode_dir/commands é"
client unicode_files --port "$port" --tls-ca "$unicode_dir/ca λ.pem" --login-file "$unicode_dir/login é" \
  --commands-file "$unicode_dir/commands é" --duration-ms 800
check_status unicode_files 0
check unicode_files 'any(.[]; .event == "tls" and .secure and .verified) and any(.[]; .event == "login" and .ok)' "CA file and login file from the folder"
check unicode_files 'any(.[]; .event == "notice" and .text == "guest: é λ")' "commands file from the folder, its text as UTF-8"
if [[ -e "$unicode_dir/login é" ]]; then fail unicode_files "the login file is still there"; else pass "unicode_files: the login file is deleted"; fi

client system_roots --port "$port" --tls-ca system --duration-ms 800
check_status system_roots 1
if grep -q "^TLS handshake failed: .*certificate verify failed" "$work/system_roots.err"; then
  pass "system_roots: a server of a private authority is not trusted by the system stores"
else
  fail system_roots "unexpected outcome: $(cat "$work/system_roots.err")"
fi

# Status query, standard-input logins, the login file that cannot be
# deleted, a refused connection and a stop by console control event.
start_server --data "$work/data" --key-dir "$work/keys" --bots 1
client query --port "$port" --query 1
check_status query 0
check_lines query
check query 'length == 1 and (.[0] | .event == "status" and .players >= 0 and .capacity == 64 and .secure == false)' "one status event"

printf 'demo\r\nwho\n' >"$work/stdin_login.in"
client stdin_login --port "$port" --login-stdin 1 --interactive 1 --duration-ms 1500
check_status stdin_login 0
check stdin_login 'any(.[]; .event == "login" and .ok) and any(.[]; .event == "sent" and .text == "who")' "login record (CR LF) then an interactive command"

printf 'ravo:demo-join-token-not-a-secret\n' >"$work/stdin_token.in"
client stdin_token --port "$port" --login-stdin 1 --tls-pin "$pin" --duration-ms 800
check_status stdin_token 0
check stdin_token 'any(.[]; .event == "login" and .ok)' "join token from standard input over pinned TLS"

printf 'demo\n' >"$work/kept_login"
chmod 444 "$work/kept_login"
client kept_login --port "$port" --login-file "$work/kept_login" --duration-ms 500
check_status kept_login 0
check_stderr kept_login "warning: could not delete the login file"
chmod 644 "$work/kept_login"

printf 'demo\n' >"$work/big_login"
head -c 5000 /dev/zero | tr '\0' 'a' >>"$work/big_login"
client big_login --port "$port" --login-file "$work/big_login"
check_status big_login 1
check_stderr big_login "--login-file: larger than 4 KiB"
if [[ -e $work/big_login ]]; then fail big_login "the file is still there"; else pass "big_login: deleted before the refusal"; fi

closed_port=$port
start_server --bots 0
client refused --port "$closed_port" --duration-ms 500
check_status refused 1
check_stderr refused "socket error 10061"
if [[ -s $work/refused.out ]]; then fail refused "events on standard output"; else pass "refused: no event"; fi
client refused_query --port "$closed_port" --query 1
check_status refused_query 1
check_stderr refused_query "connection refused"

# Wine turns an interrupt signal of the process into the console's Ctrl+C
# event, which the console control handler receives.
set +e
timeout 60 "$wine" "$client_exe" --port "$port" --duration-ms 30000 --repeat 3 </dev/null \
  >"$work/interrupt.out" 2>"$work/interrupt.err" &
client_pid=$!
for _ in $(seq 1 400); do
  grep -q '"event":"active"' "$work/interrupt.out" 2>/dev/null && break
  sleep 0.025
done
kill -INT "$client_pid"
wait "$client_pid"
echo $? >"$work/interrupt.status"
set -e
check_status interrupt 0
check interrupt '(.[-2] | .event == "leaving" and .reason == "signal") and .[-1].event == "stopped" and ([.[] | select(.event == "active")] | length) == 1' "leaving (signal), stopped, no further session"

# A server that never answers: a listener whose accept queue is full, so the
# system drops the connection request (and would retry it for minutes).
# Ctrl+C during the connect ends the session as one stopped before the join.
syn_sent_to() { awk -v peer="$(printf '0100007F:%04X' "$1")" '$3 == peer && $4 == "02"' /proc/net/tcp | wc -l; }
python3 -c '
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
fillers = []
for _ in range(4):
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(listener.getsockname())
    fillers.append(filler)
print(listener.getsockname()[1], flush=True)
time.sleep(120)
' >"$work/full_listener.port" &
full_listener_pid=$!
for _ in $(seq 1 200); do [[ -s $work/full_listener.port ]] && break; sleep 0.025; done
full_port=$(cat "$work/full_listener.port")
sleep 0.2
fillers_waiting=$(syn_sent_to "$full_port")
set +e
timeout 60 "$wine" "$client_exe" --port "$full_port" --repeat 3 </dev/null \
  >"$work/stop_connecting.out" 2>"$work/stop_connecting.err" &
client_pid=$!
for _ in $(seq 1 1200); do
  (($(syn_sent_to "$full_port") > fillers_waiting)) && break
  sleep 0.025
done
stop_started=$(date +%s%N)
kill -INT "$client_pid"
wait "$client_pid"
echo $? >"$work/stop_connecting.status"
stop_ms=$((($(date +%s%N) - stop_started) / 1000000))
set -e
kill "$full_listener_pid" 2>/dev/null || true
wait "$full_listener_pid" 2>/dev/null || true
check_status stop_connecting 0
check stop_connecting 'map(.event) == ["adapter", "leaving", "stopped"] and .[1].reason == "signal"' "adapter, leaving (signal), stopped; no further session"
if ((stop_ms < 10000)); then pass "stop_connecting: ended $stop_ms ms after Ctrl+C"; else fail stop_connecting "took $stop_ms ms after Ctrl+C"; fi

if ((failures)); then
  echo "test-windows: $failures whole-program check(s) failed" >&2
  exit 1
fi
echo "test-windows: all whole-program checks passed"
