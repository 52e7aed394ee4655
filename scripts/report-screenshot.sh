#!/usr/bin/env bash
# Opens a ravo-swarm HTML report in headless Chromium, takes a screenshot
# and checks that the charts were drawn: a PNG whose pixels are not nearly
# all background.
#
#   scripts/report-screenshot.sh REPORT.html SHOT.png [WIDTHxHEIGHT]
set -euo pipefail
report=$(realpath "$1")
shot=$2
size=${3:-1000x2200}
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
started=$(date +%s%N)
timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars \
  --screenshot="$shot" --window-size="${size/x/,}" "file://$report" >/dev/null 2>"$profile/err" ||
  { cat "$profile/err" >&2; echo "chromium failed on $report" >&2; exit 1; }
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
python3 - "$shot" "$took_ms" <<'PY'
import struct, sys, zlib
path, took = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{path}: not a PNG")
pos, idat, width, height = 8, b"", 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, color = struct.unpack(">IIBB", body[:10])
        if depth != 8 or color not in (2, 6):
            sys.exit(f"{path}: an unexpected PNG kind ({depth} bits, color type {color})")
        channels = 3 if color == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
rows, prev, at = [], bytearray(stride), 0
for _ in range(height):
    kind = raw[at]; line = bytearray(raw[at + 1:at + 1 + stride]); at += 1 + stride
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b = prev[i]; c = prev[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
colored = drawn = 0
for line in rows:
    for x in range(0, stride, channels):
        r, g, b = line[x], line[x + 1], line[x + 2]
        if (r, g, b) != (255, 255, 255):
            drawn += 1
            if max(r, g, b) - min(r, g, b) > 60:
                colored += 1
total = width * height
print(f"{path}: {width}x{height}, {drawn} non-background pixels ({100 * drawn / total:.1f} %), "
      f"{colored} in the charts' colors, rendered in {took} ms")
if drawn < total // 100 or colored < 2000:
    sys.exit(f"{path}: the charts were not drawn")
PY
