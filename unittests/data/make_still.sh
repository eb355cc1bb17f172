#!/usr/bin/env bash
# Regenerates still.mpg, a one-picture NTSC still (352x240 MPEG-1 I picture)
# for segment play items: made by Debian's ffmpeg as a motion stream, then
# moved to video stream 1 (0xE1), where a Video CD keeps its stills.
set -euo pipefail
cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y -fflags +bitexact \
  -f lavfi -i "testsrc=size=352x240:rate=30000/1001" -frames:v 1 \
  -c:v mpeg1video -q:v 2 -flags:v +bitexact -an -f vcd -packetsize 2324 still.mpg

python3 - still.mpg <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
i = 0
while True:
    i = data.find(b'\x00\x00\x01', i)
    if i < 0 or i + 4 > len(data):
        break
    code = data[i + 3]
    if code == 0xE0:                       # PES packet of video stream 0
        data[i + 3] = 0xE1
    elif code == 0xBB:                     # system header: its stream table
        length = int.from_bytes(data[i + 4:i + 6], 'big')
        for j in range(i + 12, i + 6 + length, 3):
            if data[j] == 0xE0:
                data[j] = 0xE1
    i += 4
open(path, 'wb').write(bytes(data))
PY
