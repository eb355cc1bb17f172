#!/usr/bin/env bash
# Two-pass coding (orvalen --fill, --two-pass) against one pass at the same
# average video rate, side by side in one run: the size each reaches against
# the rate asked for, what each costs, and the picture (PSNR of the luma
# against the source scaled the same way).
#
#   bench/fill_two_pass.sh             (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x RUNS=3 SECONDS_=60 RATE=1200000 bench/fill_two_pass.sh
#
# The clip, made once with ffmpeg in $BENCH_DIR (default
# /tmp/strand-bench/fill), is $SECONDS_ seconds (default 60) of PAL 640x480
# whose halves differ: a slow scroll of flat colours, then film grain, as a
# film has calm and busy scenes.  It is converted for SVCD by
# bench/convert_stream (the library) at $RATE bits a second (default
# 1200000) in one pass and in two.  CPU and wall time are the median of
# $RUNS runs (default 3), the two taking turns.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
convert="$BUILD_DIR/bench/convert_stream"
[ -x "$convert" ] || { echo "no $convert; build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir="${BENCH_DIR:-/tmp/strand-bench/fill}"
secs="${SECONDS_:-60}"
rate="${RATE:-1200000}"
mkdir -p "$dir"
clip="$dir/mixed-${secs}s.mp4"
if [ ! -s "$clip" ]; then
  echo "making $clip ..." >&2
  half=$(( secs / 2 ))
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x480:rate=25,scroll=horizontal=0.002,trim=duration=$half" \
    -f lavfi -i "testsrc2=size=640x480:rate=25,noise=alls=20:allf=t,trim=duration=$half" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs" \
    -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p[v]" -map "[v]" -map 2:a \
    -c:v libx264 -crf 12 -preset fast -c:a aac "$dir/tmp-clip.mp4"
  mv "$dir/tmp-clip.mp4" "$clip"
fi

python3 - "$convert" "$clip" "$dir" "${RUNS:-3}" "$rate" "$secs" <<'PY'
import os, re, statistics, subprocess, sys, time

convert, clip, work, runs, rate, secs = sys.argv[1:7]
runs, rate, secs = int(runs), int(rate), float(secs)

def run(argv):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime, wall

def video_bytes(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "packet=size", "-of", "csv=p=0", path], text=True)
    return sum(int(x) for x in out.split())

def psnr(out):
    graph = ("[0:v]setpts=PTS-STARTPTS[o];[1:v]scale=480:576:flags=spline,setpts=PTS-STARTPTS[r];"
             "[o][r]psnr")
    err = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", out, "-i", clip,
                          "-lavfi", graph, "-f", "null", "-"], capture_output=True, text=True).stderr
    return float(re.search(r"PSNR y:([\d.]+|inf)", err).group(1).replace("inf", "99"))

kinds = {"one pass": [], "two passes": ["--two-pass"]}
times = {k: [] for k in kinds}
for _ in range(runs):
    for kind, extra in kinds.items():
        out = os.path.join(work, kind.replace(" ", "-") + ".mpg")
        times[kind].append(run([convert, "--rate=%d" % rate] + extra + ["svcd", clip, out]))

print("clip: %s (%.0f s), SVCD video asked at %d kbit/s, median of %d runs"
      % (os.path.basename(clip), secs, rate // 1000, runs))
print("                 video kbit/s  of asked   file MB   PSNR-Y dB    CPU s   wall s")
for kind in kinds:
    out = os.path.join(work, kind.replace(" ", "-") + ".mpg")
    vb = video_bytes(out) * 8 / secs
    cpu = statistics.median(t[0] for t in times[kind])
    wall = statistics.median(t[1] for t in times[kind])
    print("  %-12s %12.0f  %7.1f%%  %8.2f  %10.2f  %7.1f  %7.1f"
          % (kind, vb / 1000, 100 * vb / rate, os.path.getsize(out) / 1e6, psnr(out), cpu, wall))
PY
