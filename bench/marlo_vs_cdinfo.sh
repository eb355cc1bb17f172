#!/usr/bin/env bash
# Disc-information speed of `marlo -i' against `cd-info --no-device-info',
# side by side in one run on the same 74-minute image (333000 sectors).
# Goal: marlo no slower than cd-info.
#
#   bench/marlo_vs_cdinfo.sh              (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/marlo_vs_cdinfo.sh   (uses an existing build)
#
# The image is made at run time in a temporary directory and removed at the
# end: orvalen authors a VCD 2.0 from the committed NTSC sample with an entry
# point and a segment still, and its last track is then padded with zero
# sectors to 74 minutes (the padding is sparse; both programs read track 1
# and the table of contents; marlo also the head and tail of each track and
# item for its formats and playing times).  marlo -i loads no FFmpeg, Cairo
# or Graphviz (those are marlo-html's, for --html).  Each program runs
# $RUNS times (default 20) after a warm-up; the best and the total count.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
marlo="$(realpath "$BUILD_DIR/frontends/cli/marlo")"
orvalen="$(realpath "$BUILD_DIR/frontends/cli/orvalen")"
for p in "$marlo" "$orvalen"; do [ -x "$p" ] || { echo "no $p; build first" >&2; exit 1; }; done
command -v cd-info >/dev/null || { echo "cd-info (libcdio-utils) is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
runs="${RUNS:-20}"

"$orvalen" -q -t vcd2 -o "$dir/disc" --entry=1:1 --segment=unittests/data/still.mpg \
  unittests/data/vcd_ntsc.mpg unittests/data/vcd_ntsc.mpg
truncate -s $((333000 * 2352)) "$dir/disc.bin"
echo "image: $(($(stat -c %s "$dir/disc.bin") / 2352)) sectors ($(($(stat -c %s "$dir/disc.bin") / 1048576)) MiB)"

python3 - "$runs" "$dir/disc.cue" "$marlo" <<'PY'
import subprocess, sys, time
runs, cue, marlo = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {
    "marlo -i": [marlo, "-i", cue],
    "cd-info --no-device-info": ["cd-info", "--no-device-info", "--no-header", "--cue-file", cue],
}
best, total = {}, {}
for name, cmd in commands.items():
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm-up
    best[name], total[name] = float("inf"), 0.0
for _ in range(runs):  # interleaved, so both see the same machine
    for name, cmd in commands.items():
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dt = time.perf_counter() - t
        if name.startswith("marlo") and r.returncode != 0:
            sys.exit("marlo failed")
        best[name] = min(best[name], dt)
        total[name] += dt
for name in commands:
    print(f"{name:28s} best {best[name]*1000:7.2f} ms   total of {runs}: {total[name]:6.2f} s")
ratio = best["marlo -i"] / best["cd-info --no-device-info"]
print(f"marlo / cd-info (best): {ratio:.2f}  (goal: at most 1.00)")
PY
