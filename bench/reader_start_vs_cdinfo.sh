#!/usr/bin/env bash
# Start-up of a program that only reads a disc, built against the installed
# libstrand.so (no FFmpeg, Cairo or Pango: those are libstrand-media's),
# against `cd-info' on the same small image, side by side in one run.
# Goal: the reader within twice cd-info's time.
#
#   bench/reader_start_vs_cdinfo.sh              (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/reader_start_vs_cdinfo.sh   (uses an existing build)
#
# The build is installed into a temporary prefix, the reader
# (unittests/install/consumer_reader.c: open, disc type, track count,
# close) is compiled against it through pkg-config, and orvalen authors a
# VCD 2.0 from the committed NTSC sample for both to read.  Each program
# runs $RUNS times (default 30) after a warm-up, in turn; the best and the
# total count.  (farm-bench, where it is installed, gives the paired ratio:
# farm-bench -n 30 --vs 'cd-info ...' -- READER IMAGE.)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
orvalen="$(realpath "$BUILD_DIR/frontends/cli/orvalen")"
[ -x "$orvalen" ] || { echo "no $orvalen; build first" >&2; exit 1; }
command -v cd-info >/dev/null || { echo "cd-info (libcdio-utils) is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
runs="${RUNS:-30}"

cmake --install "$BUILD_DIR" --prefix "$dir/prefix" >/dev/null
pcdir=$(dirname "$(find "$dir/prefix" -name libstrand.pc)")
libdir=$(dirname "$(find "$dir/prefix" -name 'libstrand.so.0')")
# shellcheck disable=SC2046
cc -O2 -o "$dir/reader" unittests/install/consumer_reader.c \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs libstrand) -Wl,-rpath,"$libdir"
echo "reader loads $(ldd "$dir/reader" | wc -l) libraries; cd-info $(ldd "$(command -v cd-info)" | wc -l)"
"$orvalen" -q -t vcd2 -o "$dir/disc" unittests/data/vcd_ntsc.mpg

python3 - "$runs" "$dir/disc.cue" "$dir/reader" <<'PY'
import subprocess, sys, time
runs, cue, reader = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {
    "reader (libstrand.so)": [reader, cue],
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
        if name.startswith("reader") and r.returncode != 0:
            sys.exit("the reader failed")
        best[name] = min(best[name], dt)
        total[name] += dt
for name in commands:
    print(f"{name:28s} best {best[name]*1000:7.2f} ms   total of {runs}: {total[name]:6.2f} s")
a, b = commands
print(f"reader / cd-info: {total[a] / total[b]:.2f} (goal: at most 2)")
PY
