#!/usr/bin/env bash
# Authoring speed of orvalen against cat, side by side in one run: a VCD 2.0
# image of a 600 s ntsc-vcd stream (about 100 MB; the image is about 1.01
# times the stream) against `cat' of the same stream to a file in the same
# directory, with default options (a stream that suits is taken as it is,
# never converted).  Goal: at most 2 times cat.  Also orvalen's peak memory on a
# 150 s and a 600 s stream, which should be the same (flat).
#
#   bench/author_vs_cat.sh              (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/author_vs_cat.sh   (uses an existing build)
#
# The streams are made with ffmpeg in a temporary directory and removed at
# the end (BENCH_DIR=DIR keeps them there for the next run).  Each command
# runs $RUNS times (default 3) after a warm-up read; the best time counts.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
orvalen="$(realpath "$BUILD_DIR/frontends/cli/orvalen")"
[ -x "$orvalen" ] || { echo "no $orvalen; build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
  dir="$BENCH_DIR"
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
runs="${RUNS:-3}"
long_s="${LONG_SECONDS:-600}"
short_s="${SHORT_SECONDS:-150}"

. bench/streams.sh

long=$(make_stream "$long_s")
short=$(make_stream "$short_s")

python3 - "$orvalen" "$long" "$short" "$runs" "$dir" <<'PY'
import os, subprocess, sys, time

orvalen, long_path, short_path, runs, out_dir = sys.argv[1:6]
runs = int(runs)
out = os.path.join(out_dir, "out")

def clean():
    for name in ("out", "out.bin", "out.cue"):
        try:
            os.remove(os.path.join(out_dir, name))
        except FileNotFoundError:
            pass

def measure(argv):
    """Best wall time and best CPU time (user + system) over the runs, and
    the peak RSS (KiB) of the child."""
    best, best_cpu, peak = None, None, 0
    for _ in range(runs):
        clean()
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            proc = subprocess.Popen(argv, stdout=null, stderr=null)
            _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(argv))
        cpu = usage.ru_utime + usage.ru_stime
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        peak = max(peak, usage.ru_maxrss)
    return best, best_cpu, peak

size = os.path.getsize(long_path)
subprocess.run(["cat", long_path], stdout=subprocess.DEVNULL, check=True)  # warm the page cache

t_cat, c_cat, _ = measure(["sh", "-c", 'cat "$0" > "$1"', long_path, out])
t_orv, c_orv, rss_long = measure([orvalen, "-q", "-t", "vcd2", "-o", out, long_path])
image = os.path.getsize(out + ".bin")
subprocess.run(["cat", short_path], stdout=subprocess.DEVNULL, check=True)
_, _, rss_short = measure([orvalen, "-q", "-t", "vcd2", "-o", out, short_path])
clean()

print("stream: %s (%.1f MB), image %.1f MB (%.3fx), best of %d runs"
      % (os.path.basename(long_path), size / 1e6, image / 1e6, image / size, runs))
print("                           wall       CPU (user + system)")
print("  cat STREAM > FILE        %8.3f s  %8.3f s" % (t_cat, c_cat))
print("  orvalen -t vcd2          %8.3f s  %8.3f s" % (t_orv, c_orv))
print("ratio orvalen / cat: %.2f wall, %.2f CPU   (goal <= 2)" % (t_orv / t_cat, c_orv / c_cat))
print("peak RSS of orvalen: %d KiB on %s (%.1f MB), %d KiB on %s (%.1f MB)"
      % (rss_short, os.path.basename(short_path), os.path.getsize(short_path) / 1e6,
         rss_long, os.path.basename(long_path), size / 1e6))
PY
