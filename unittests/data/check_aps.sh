#!/usr/bin/env bash
# Cross-checks the access points in the golden mpeg-apstable outputs: for
# every I picture, the pack its picture start code lies in (a plain byte
# search) and its PTS from ffprobe minus the stream's first PTS, beside our
# pack and time.  Our time is the PTS of the PES packet, which belongs to the
# first picture that starts in it: where another picture precedes the I
# picture in that packet, ours is that picture's time (one frame earlier).
#
#   unittests/data/check_aps.sh
set -euo pipefail
cd "$(dirname "$0")"

for s in vcd_ntsc svcd_pal padded_2048; do
  pack=2324
  [ "$s" = padded_2048 ] && pack=2048
  start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$s.mpg")
  echo "== $s: I picture pack, ffprobe time | ours: pack, time"
  paste -d' ' \
    <(python3 - "$s.mpg" "$pack" <<'PY'
import sys
data, size = open(sys.argv[1], 'rb').read(), int(sys.argv[2])
i = data.find(b'\x00\x00\x01\x00')
while i >= 0:
    if i + 6 <= len(data) and (data[i + 5] >> 3) & 7 == 1:
        print(i // size)
    i = data.find(b'\x00\x00\x01\x00', i + 4)
PY
) \
    <(ffprobe -v error -select_streams v -show_entries frame=pict_type,pts_time -of csv=p=0 "$s.mpg" |
        awk -F, -v st="$start" '$2 ~ /^I/ { printf "%f\n", $1 - st }') \
    <(grep '^aps:' "$s.apstable.txt" | cut -d' ' -f2-)
done
