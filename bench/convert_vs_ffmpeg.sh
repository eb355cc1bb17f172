#!/usr/bin/env bash
# Converting a 10-minute 1280x720 H.264/AAC file into a VCD stream with the
# library (bench/convert_stream, FFmpeg's libraries in-process) against
# `ffmpeg -target ntsc-vcd' on the same file, side by side in one run; and
# the converter's peak memory on a 2-minute and on the 10-minute input.
#
#   bench/convert_vs_ffmpeg.sh            (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/convert_vs_ffmpeg.sh   (uses an existing build)
#
# The inputs are made once with ffmpeg (testsrc2 and a tone, libx264 and
# AAC; about 100 MB for the long one) and kept in $BENCH_DIR (default
# /tmp/strand-bench).  Each conversion runs $RUNS times (default 1), the
# two programs taking turns; the best time counts.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
convert="$BUILD_DIR/bench/convert_stream"
[ -x "$convert" ] || { echo "no $convert; build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir="${BENCH_DIR:-/tmp/strand-bench}"
runs="${RUNS:-1}"
long_s="${LONG_SECONDS:-600}"
short_s="${SHORT_SECONDS:-120}"
mkdir -p "$dir"

make_h264 () { # seconds -> path of a 1280x720 H.264/AAC MP4 of that length
  local path="$dir/h264_720p_$1s.mp4"
  if [ ! -s "$path" ]; then
    echo "making $path ..." >&2
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30000/1001" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$1" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$path.tmp.mp4"
    mv "$path.tmp.mp4" "$path"
  fi
  echo "$path"
}

long=$(make_h264 "$long_s")
short=$(make_h264 "$short_s")

python3 - "$convert" "$long" "$short" "$runs" "$dir" <<'PY'
import os, subprocess, sys, time

convert, long_path, short_path, runs, work = sys.argv[1:6]
runs = int(runs)
ours_out = os.path.join(work, "ours.mpg")
ff_out = os.path.join(work, "ffmpeg.mpg")

def run(argv):
    """Wall time and peak RSS (KiB) of one run of the command."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return elapsed, usage.ru_maxrss

ours = lambda src: [convert, "vcd2", src, ours_out]
ffmpeg = lambda src: ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", src,
                      "-target", "ntsc-vcd", ff_out]

subprocess.run(["cat", long_path], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
t_ours, t_ff, rss_long, rss_ff = None, None, 0, 0
for _ in range(runs):
    t, rss = run(ffmpeg(long_path))
    t_ff = t if t_ff is None else min(t_ff, t)
    rss_ff = max(rss_ff, rss)
    t, rss = run(ours(long_path))
    t_ours = t if t_ours is None else min(t_ours, t)
    rss_long = max(rss_long, rss)
ours_size, ff_size = os.path.getsize(ours_out), os.path.getsize(ff_out)
_, rss_short = run(ours(short_path))

print("input: %s (%.1f MB), best of %d run(s)" % (long_path, os.path.getsize(long_path) / 1e6, runs))
print("  ffmpeg -target ntsc-vcd  %8.1f s  (%.1f MB out, peak %.1f MB)"
      % (t_ff, ff_size / 1e6, rss_ff / 1024))
print("  convert_stream vcd2      %8.1f s  (%.1f MB out)" % (t_ours, ours_size / 1e6))
print("  ratio ours / ffmpeg      %8.3f  (goal: at most 1.05)" % (t_ours / t_ff))
print("peak memory of convert_stream: %.1f MB on %s, %.1f MB on %s"
      % (rss_short / 1024, os.path.basename(short_path), rss_long / 1024, os.path.basename(long_path)))
for p in (ours_out, ff_out):
    os.remove(p)
PY
