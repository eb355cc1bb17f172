#!/usr/bin/env bash
# `marlo --html' of a 74-minute VCD 2.0 with a menu: 20 tracks of 222 s
# (one ntsc-vcd stream made by ffmpeg, used 20 times), a still and a
# selection list of 20 areas leading to 20 play lists.  Goal: the report in
# under 3 s.  Shown beside it, in the same run: `marlo -i' of the same disc
# and `cat' of its image (reading every sector once).
#
#   bench/html_report.sh                  (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/html_report.sh   (uses an existing build)
#
# The stream and the image are made in a temporary directory ($KEEP_DIR to
# keep and reuse them); each command runs $RUNS times (default 3) after a
# warm-up, and the best counts; the processor time (user + system) is shown
# beside the wall-clock time, which a busy machine stretches.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
marlo="$(realpath "$BUILD_DIR/frontends/cli/marlo")"
tennick="$(realpath "$BUILD_DIR/frontends/xml/tennick")"
for p in "$marlo" "$tennick"; do [ -x "$p" ] || { echo "no $p; build first" >&2; exit 1; }; done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the stream" >&2; exit 1; }

if [ -n "${KEEP_DIR:-}" ]; then
  dir=$KEEP_DIR
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
runs="${RUNS:-3}"
. bench/streams.sh
stream=$(make_stream 222)

if [ ! -s "$dir/disc.cue" ]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<videocd type="vcd2.0"><volume label="BENCH"/><album id="BENCH"/>'
    echo "<segments><segment id=\"menu-picture\" src=\"$PWD/unittests/data/still.mpg\"/></segments><sequences>"
    for i in $(seq 1 20); do echo "<sequence id=\"t$i\" src=\"$stream\"/>"; done
    echo '</sequences><pbc><selection-list id="menu" item="menu-picture">'
    for i in $(seq 0 19); do
      x=$((i % 5 * 50 + 3)) y=$((i / 5 * 62 + 3))
      echo "<select target=\"p$((i + 1))\"><area x1=\"$x\" y1=\"$y\" x2=\"$((x + 45))\" y2=\"$((y + 55))\"/></select>"
    done
    echo '</selection-list>'
    for i in $(seq 1 20); do
      echo "<play-list id=\"p$i\" next=\"menu\" return=\"menu\"><play item=\"t$i\"/></play-list>"
    done
    echo '</pbc></videocd>'
  } >"$dir/disc.xml"
  "$tennick" -q --build "$dir/disc.xml" -o "$dir/disc"
fi
echo "image: $(($(stat -c %s "$dir/disc.bin") / 2352)) sectors ($(($(stat -c %s "$dir/disc.bin") / 1048576)) MiB)"

python3 - "$runs" "$dir" "$marlo" <<'PY'
import os, resource, subprocess, sys, time
runs, dir, marlo = int(sys.argv[1]), sys.argv[2], sys.argv[3]
print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
commands = {
    "marlo --html": [marlo, "--html=" + dir + "/report", dir + "/disc.cue"],
    "marlo -i": [marlo, "-i", dir + "/disc.cue"],
    "cat image": ["cat", dir + "/disc.bin"],
}
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
best, best_cpu = {}, {}
for name, cmd in commands.items():
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)  # warm-up
    times, cpus = [], []
    for _ in range(runs):
        t, c = time.perf_counter(), cpu()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
        cpus.append(cpu() - c)
    best[name], best_cpu[name] = min(times), min(cpus)
    print(f"{name:14s} best {best[name]:.3f} s of {runs} (processor time {best_cpu[name]:.3f} s)")
print(f"marlo --html / cat image: {best['marlo --html'] / best['cat image']:.2f}")
goal = best["marlo --html"] < 3.0
print(f"marlo --html {best['marlo --html']:.2f} s (goal: under 3 s): {'met' if goal else 'NOT met'}")
sys.exit(0 if goal else 1)
PY
