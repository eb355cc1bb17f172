#!/usr/bin/env bash
# Regenerates the MPEG program streams used by the MPEG test suites, and,
# given a build directory, the golden outputs of mpeg-scandump and
# mpeg-apstable on them.  Needs Debian's ffmpeg (fixtures only).
#
#   unittests/data/make_streams.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")"

ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
pattern=(-f lavfi -i)
tone=(-f lavfi -i sine=frequency=440:sample_rate=44100)
exact=(-flags:v +bitexact -flags:a +bitexact)

# VCD: MPEG-1, 2324-byte packs, layer II audio.
"${ff[@]}" "${pattern[@]}" testsrc=size=352x240:rate=30000/1001 "${tone[@]}" -t 3 \
  -target ntsc-vcd "${exact[@]}" vcd_ntsc.mpg

# SVCD: MPEG-2; -target svcd makes the encoder reserve the scan-offset user
# data after every picture header.
"${ff[@]}" "${pattern[@]}" testsrc=size=480x576:rate=25 "${tone[@]}" -t 2 \
  -target pal-svcd "${exact[@]}" svcd_pal.mpg

# 2048-byte packs (a pack header in every one), for the padding path.
"${ff[@]}" "${pattern[@]}" testsrc=size=176x144:rate=25 "${tone[@]}" -t 2 \
  -c:v mpeg1video -b:v 400k -g 12 -c:a mp2 -b:a 128k -f vcd -packet_size 2048 \
  "${exact[@]}" padded_2048.mpg

if [ $# -ge 1 ]; then
  for s in vcd_ntsc svcd_pal padded_2048; do
    "$1/test/mpeg-scandump" "$s.mpg" > "$s.scandump.txt"
    "$1/test/mpeg-apstable" "$s.mpg" > "$s.apstable.txt"
  done
fi
