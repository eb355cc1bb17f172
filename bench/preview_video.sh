#!/usr/bin/env bash
# `marlo --html --preview=video' of a 74-minute VCD 2.0 with a menu (the
# disc of bench/html_report.sh: 20 tracks of 222 s, a still and a selection
# list of 20 areas): every track converted to a WebM for the browser.
# Goals: at most 5 minutes on 2 processors, and the report's directory
# under 15% of the image.  Shown beside it, in the same run: the same
# report with --preview=stills (no conversion) and `cat' of the image.
#
#   bench/preview_video.sh                  (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/preview_video.sh   (uses an existing build)
#
# The stream and the image are made in a temporary directory ($KEEP_DIR to
# keep and reuse them).  Each command runs once (the conversion is long);
# the processor time (user + system) is shown beside the wall-clock time,
# which a busy machine stretches.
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
image=$(stat -c %s "$dir/disc.bin")
echo "image: $((image / 2352)) sectors ($((image / 1048576)) MiB)"

python3 - "$dir" "$marlo" "$image" <<'PY'
import os, resource, shutil, subprocess, sys, time
dir, marlo, image = sys.argv[1], sys.argv[2], int(sys.argv[3])
print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def size(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
subprocess.run(["cat", dir + "/disc.bin"], stdout=subprocess.DEVNULL, check=True)  # warm-up
results = {}
for name, cmd, out in [
        ("cat image", ["cat", dir + "/disc.bin"], None),
        ("marlo --html --preview=stills", [marlo, "--html=" + dir + "/stills", "--preview=stills", dir + "/disc.cue"], dir + "/stills"),
        ("marlo --html --preview=video", [marlo, "--html=" + dir + "/video", "--preview=video", dir + "/disc.cue"], dir + "/video")]:
    if out:
        shutil.rmtree(out, ignore_errors=True)
    t, c = time.perf_counter(), cpu()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall, used = time.perf_counter() - t, cpu() - c
    results[name] = (wall, used, size(out) if out else 0)
    extra = f", directory {results[name][2] / 1048576:.1f} MiB ({100 * results[name][2] / image:.1f}% of the image)" if out else ""
    print(f"{name:30s} {wall:7.1f} s (processor time {used:.1f} s){extra}")
wall, used, bytes_ = results["marlo --html --preview=video"]
print(f"video preview / cat image: {wall / results['cat image'][0]:.0f}")
ok_time, ok_size = wall <= 300, bytes_ < 0.15 * image
print(f"video preview in {wall:.0f} s (goal: at most 300 s): {'met' if ok_time else 'NOT met'}")
print(f"directory {100 * bytes_ / image:.1f}% of the image (goal: under 15%): {'met' if ok_size else 'NOT met'}")
sys.exit(0 if ok_time and ok_size else 1)
PY
