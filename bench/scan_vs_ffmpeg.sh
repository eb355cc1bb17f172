#!/usr/bin/env bash
# Scanning speed of mpeg-apstable against ffmpeg's demuxer and cat, side by
# side in one run, and its peak memory at two stream lengths; then fetching
# every pack of a 60-minute SVCD with its scan offsets rewritten, against
# the plain fetch (bench/fetch_packets).
#
#   bench/scan_vs_ffmpeg.sh            (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/scan_vs_ffmpeg.sh   (uses an existing build)
#
# Streams are made once with ffmpeg (-target ntsc-vcd, about 100 MB for the
# long one; the SVCD, about 400 MB, is one encoded minute repeated sixty
# times) and kept in $BENCH_DIR (default /tmp/strand-bench).  Each command
# runs $RUNS times (default 5) after a warm-up read; the best time counts.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
apstable="$BUILD_DIR/test/mpeg-apstable"
[ -x "$apstable" ] || { echo "no $apstable; build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir="${BENCH_DIR:-/tmp/strand-bench}"
runs="${RUNS:-5}"
long_s="${LONG_SECONDS:-600}"
short_s="${SHORT_SECONDS:-150}"
mkdir -p "$dir"

. bench/streams.sh

long=$(make_stream "$long_s")
short=$(make_stream "$short_s")

fetch="$BUILD_DIR/bench/fetch_packets"
[ -x "$fetch" ] || { echo "no $fetch; build first" >&2; exit 1; }
svcd="$dir/svcd_60min.mpg"
if [ ! -s "$svcd" ]; then
  echo "making $svcd ..." >&2
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=480x576:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 60 -target pal-svcd "$dir/svcd_60s.mpg"
  ffmpeg -hide_banner -loglevel error -y -stream_loop 59 -i "$dir/svcd_60s.mpg" -c copy \
    -f svcd -packetsize 2324 "$svcd.tmp.mpg"
  mv "$svcd.tmp.mpg" "$svcd"
fi

python3 - "$apstable" "$long" "$short" "$runs" <<'PY'
import os, subprocess, sys, time

apstable, long_path, short_path, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def measure(argv):
    """Best wall time over the runs, and the peak RSS (KiB) of the child."""
    best, peak = None, 0
    for _ in range(runs):
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            proc = subprocess.Popen(argv, stdout=null, stderr=null)
            _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(argv))
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, usage.ru_maxrss)
    return best, peak

size = os.path.getsize(long_path)
subprocess.run(["cat", long_path], stdout=subprocess.DEVNULL, check=True)  # warm the page cache

t_cat, _ = measure(["sh", "-c", 'cat "$0" > /dev/null', long_path])
t_ff, _ = measure(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", long_path,
                   "-map", "0", "-c", "copy", "-f", "null", "-"])
t_aps, rss_long = measure([apstable, long_path])
subprocess.run(["cat", short_path], stdout=subprocess.DEVNULL, check=True)
_, rss_short = measure([apstable, short_path])

print("stream: %s (%.1f MB), best of %d runs" % (long_path, size / 1e6, runs))
print("  cat > /dev/null          %8.3f s" % t_cat)
print("  ffmpeg demux (-c copy)   %8.3f s" % t_ff)
print("  mpeg-apstable            %8.3f s" % t_aps)
print("ratio mpeg-apstable / ffmpeg demux: %.3f   (goal < 0.3)" % (t_aps / t_ff))
print("ratio mpeg-apstable / cat:          %.3f" % (t_aps / t_cat))
print("peak RSS of mpeg-apstable: %d KiB on %s (%.1f MB), %d KiB on %s (%.1f MB)"
      % (rss_short, os.path.basename(short_path), os.path.getsize(short_path) / 1e6,
         rss_long, os.path.basename(long_path), size / 1e6))
PY

echo "stream: $svcd ($(( $(stat -c %s "$svcd") / 1000000 )) MB, 60 minutes)"
cat "$svcd" > /dev/null # warm the page cache
"$fetch" "$svcd" "$runs"
