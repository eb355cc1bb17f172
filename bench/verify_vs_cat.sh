#!/usr/bin/env bash
# Verification speed of `marlo --verify' against cat, side by side in one
# run: a VCD 2.0 image of about 700 MB (seven tracks of one 600 s ntsc-vcd
# stream) checked sector by sector, against `cat' of the same BIN.  Goal:
# at most 1.5 times cat.  Also marlo's peak memory on a one-track image and
# on the 700 MB one, which should be the same (flat: a block of sectors at
# a time).
#
#   bench/verify_vs_cat.sh              (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/verify_vs_cat.sh   (uses an existing build)
#
# The stream and the images are made in a temporary directory and removed
# at the end (BENCH_DIR=DIR keeps them there for the next run).  Each
# command runs $RUNS times (default 3) after a warm-up read; the best time
# counts.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
orvalen="$(realpath "$BUILD_DIR/frontends/cli/orvalen")"
marlo="$(realpath "$BUILD_DIR/frontends/cli/marlo")"
for p in "$orvalen" "$marlo"; do
  [ -x "$p" ] || { echo "no $p; build first" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
  dir="$BENCH_DIR"
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
runs="${RUNS:-3}"
tracks="${TRACKS:-7}"

. bench/streams.sh
stream=$(make_stream 600)

# The images, made once while BENCH_DIR keeps them.
make_image () { # name tracks
  if [ ! -s "$dir/$1.bin" ]; then
    echo "making $dir/$1.bin ..." >&2
    local args=()
    for _ in $(seq "$2"); do args+=("$stream"); done
    (cd "$dir" && "$orvalen" -q -t vcd2 -o "$1" "${args[@]}" >/dev/null)
  fi
}
make_image small 1
make_image large "$tracks"

python3 - "$marlo" "$dir" "$runs" <<'PY'
import os, subprocess, sys, time

marlo, out_dir, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
small = os.path.join(out_dir, "small")
large = os.path.join(out_dir, "large")

def measure(argv, ok=(0,)):
    """Best wall time and best CPU time (user + system) over the runs, and
    the peak RSS (KiB) of the child."""
    best, best_cpu, peak = None, None, 0
    for _ in range(runs):
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            proc = subprocess.Popen(argv, stdout=null, stderr=null)
            _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) not in ok:
            sys.exit("failed: %s" % " ".join(argv))
        cpu = usage.ru_utime + usage.ru_stime
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        peak = max(peak, usage.ru_maxrss)
    return best, best_cpu, peak

size = os.path.getsize(large + ".bin")
subprocess.run(["cat", large + ".bin"], stdout=subprocess.DEVNULL, check=True)  # warm the page cache

t_cat, c_cat, _ = measure(["sh", "-c", 'cat "$0" > /dev/null', large + ".bin"])
t_ver, c_ver, rss_large = measure([marlo, "--verify", "-q", large + ".cue"])
subprocess.run(["cat", small + ".bin"], stdout=subprocess.DEVNULL, check=True)
_, _, rss_small = measure([marlo, "--verify", "-q", small + ".cue"])

print("image: %.1f MB (%d sectors), best of %d runs" % (size / 1e6, size // 2352, runs))
print("                           wall       CPU (user + system)")
print("  cat BIN > /dev/null      %8.3f s  %8.3f s" % (t_cat, c_cat))
print("  marlo --verify CUE       %8.3f s  %8.3f s" % (t_ver, c_ver))
print("ratio marlo --verify / cat: %.2f wall, %.2f CPU   (goal <= 1.5)" % (t_ver / t_cat, c_ver / c_cat))
print("peak RSS of marlo --verify: %d KiB on %.1f MB, %d KiB on %.1f MB"
      % (rss_small, os.path.getsize(small + ".bin") / 1e6, rss_large, size / 1e6))
PY
