#!/usr/bin/env bash
# Splitting a film across discs against cat, side by side in one run: a
# 2-hour ntsc-vcd stream (made once with `ffmpeg -stream_loop -c copy' from
# a 10-minute one; about 1.3 GB) written as a set of VCD 2.0 discs by
# `orvalen --split' (cut at sequence headers, never re-encoded), against
# `cat' of the same stream to a file in the same directory.  The work is
# I/O: goal within 2.5 times cat.
#
#   bench/split_vs_cat.sh              (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/split_vs_cat.sh   (uses an existing build)
#
# The streams are made in a temporary directory and removed at the end
# (BENCH_DIR=DIR keeps them there for the next run; FILM_SECONDS sets the
# length, 7200 by default).  Each command runs $RUNS times (default 3) after
# a warm-up read; the best time counts.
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
film_s="${FILM_SECONDS:-7200}"

. bench/streams.sh

piece=$(make_stream 600)
film="$dir/film_${film_s}s.mpg"
if [ ! -s "$film" ]; then
  echo "making $film ..." >&2
  loops=$(( (film_s + 599) / 600 - 1 ))
  ffmpeg -hide_banner -loglevel error -y -stream_loop "$loops" -i "$piece" -t "$film_s" -c copy -target ntsc-vcd \
    "$film.tmp.mpg"
  mv "$film.tmp.mpg" "$film"
fi

python3 - "$orvalen" "$film" "$runs" "$dir" <<'PY'
import glob, os, subprocess, sys, time

orvalen, film, runs, out_dir = sys.argv[1:5]
runs = int(runs)
out = os.path.join(out_dir, "out")

def clean():
    for name in glob.glob(out + "*"):
        os.remove(name)

def measure(argv):
    """Best wall time and best CPU time (user + system) over the runs."""
    best, best_cpu = None, None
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
    return best, best_cpu

size = os.path.getsize(film)
subprocess.run(["cat", film], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
t_cat, c_cat = measure(["sh", "-c", 'cat "$0" > "$1"', film, out])
t_split, c_split = measure([orvalen, "-q", "-t", "vcd2", "--split", "-o", out, film])
discs = sorted(glob.glob(out + "-*.bin"))
images = sum(os.path.getsize(d) for d in discs)
clean()

print("stream: %s (%.1f MB), %d discs of %.1f MB in all, best of %d runs"
      % (os.path.basename(film), size / 1e6, len(discs), images / 1e6, runs))
print("                           wall       CPU (user + system)")
print("  cat STREAM > FILE        %8.3f s  %8.3f s" % (t_cat, c_cat))
print("  orvalen --split          %8.3f s  %8.3f s" % (t_split, c_split))
print("ratio orvalen --split / cat: %.2f wall, %.2f CPU   (goal <= 2.5 wall)"
      % (t_split / t_cat, c_split / c_cat))
PY
