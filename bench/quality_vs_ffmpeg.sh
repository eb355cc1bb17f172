#!/usr/bin/env bash
# The converter's picture against `ffmpeg -target ntsc-vcd|ntsc-svcd' at the
# same bit rate, and what each costs, side by side in one run.
#
#   bench/quality_vs_ffmpeg.sh            (builds with scripts/bootstrap first)
#   BUILD_DIR=build-x bench/quality_vs_ffmpeg.sh   (uses an existing build)
#   RUNS=3 QUALITIES="fast good best" SECONDS_=10 CLIPS="flat.mp4 wide.mp4" \
#     bench/quality_vs_ffmpeg.sh
#
# Five clips are made once with ffmpeg in $BENCH_DIR (default
# /tmp/strand-bench/quality), $SECONDS_ seconds each (default 10): fast motion
# (testsrc2 scrolling), film grain (noise), flat animation colours (life), an
# interlaced 720x480 MPEG-2 source with moving edges (60 pictures a second
# woven into 29.97 interlaced frames), and a 16:9 1280x720 source.  Each is
# converted for VCD and SVCD by bench/convert_stream (the library, at each
# quality) and by ffmpeg -target, given the same scaling into the same
# place of the frame (the same bars), so that the encoders and scalers are
# compared.  Both are measured against the source made ready the same way
# (deinterlaced where the output is progressive, scaled with spline, a
# scaler neither uses), on the active picture only: PSNR of the luma and
# SSIM.  CPU and wall time are the median of $RUNS runs (default 3), the
# programs taking turns.  Combing: the share of frames libavfilter's idet
# finds interlaced in each output of the interlaced clip.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BUILD_DIR:-}" ]; then
  scripts/bootstrap >/dev/null
  BUILD_DIR=build
fi
convert="$BUILD_DIR/bench/convert_stream"
[ -x "$convert" ] || { echo "no $convert; build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed for the measurements" >&2; exit 1; }

dir="${BENCH_DIR:-/tmp/strand-bench/quality}"
secs="${SECONDS_:-10}"
mkdir -p "$dir"

make_clip () { # NAME FFMPEG-ARGS... (the output file is appended)
  local name=$1
  shift
  if [ ! -s "$dir/$name" ]; then
    echo "making $dir/$name ..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -t "$secs" "$dir/tmp-$name"
    mv "$dir/tmp-$name" "$dir/$name"
  fi
}
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000")
make_clip motion.mp4 -f lavfi -i "testsrc2=size=640x480:rate=30000/1001,scroll=horizontal=0.006:vertical=0.002" \
  "${tone[@]}" -c:v libx264 -crf 12 -preset fast -pix_fmt yuv420p -c:a aac
make_clip grain.mp4 -f lavfi -i "testsrc2=size=640x480:rate=30000/1001,noise=alls=18:allf=t" \
  "${tone[@]}" -c:v libx264 -crf 12 -preset fast -pix_fmt yuv420p -c:a aac
make_clip flat.mp4 -f lavfi -i "life=size=160x120:rate=30000/1001:mold=8:ratio=0.2:life_color=#f0c020:death_color=#2050a0:mold_color=#a02020,scale=640:480:flags=neighbor" \
  "${tone[@]}" -c:v libx264 -crf 12 -preset fast -pix_fmt yuv420p -c:a aac
make_clip interlaced.mpg -f lavfi -i "testsrc2=size=720x480:rate=60000/1001,scroll=horizontal=0.004,tinterlace=mode=interleave_top,setfield=tff" \
  "${tone[@]}" -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835008 -flags +ildct+ilme -top 1 \
  -aspect 4:3 -c:a mp2 -b:a 224k -f dvd
make_clip wide.mp4 -f lavfi -i "testsrc2=size=1280x720:rate=30000/1001,scroll=horizontal=0.003" \
  "${tone[@]}" -c:v libx264 -crf 14 -preset fast -pix_fmt yuv420p -c:a aac

python3 - "$convert" "$dir" "${RUNS:-3}" "${QUALITIES:-fast good best}" <<'PY'
import json, os, re, statistics, subprocess, sys, time

convert, work, runs, qualities = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
clips = os.environ.get("CLIPS", "motion.mp4 grain.mp4 flat.mp4 interlaced.mpg wide.mp4").split()

def probe(path):
    out = subprocess.check_output(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "stream=width,height,sample_aspect_ratio,field_order",
                                   "-of", "json", path])
    return json.loads(out)["streams"][0]

def ratio(text, default=1.0):
    m = re.match(r"(\d+):(\d+)", text or "")
    return int(m.group(1)) / int(m.group(2)) if m and int(m.group(2)) else default

def run(argv):
    """CPU seconds (user + system) and wall seconds of one run."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime, wall

def metric(out, ref_chain, src, crop):
    """PSNR-Y and SSIM-Y of the active picture of `out' against the source made ready."""
    graph = ("[0:v]setpts=PTS-STARTPTS,%s[o];[1:v]%s,setpts=PTS-STARTPTS,%s[r];"
             "[o]split[o1][o2];[r]split[r1][r2];[o1][r1]psnr;[o2][r2]ssim" % (crop, ref_chain, crop))
    err = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", out, "-i", src,
                          "-lavfi", graph, "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    psnr = float(re.search(r"PSNR y:([\d.]+|inf)", err).group(1).replace("inf", "99"))
    ssim = float(re.search(r"SSIM Y:([\d.]+)", err).group(1))
    return psnr, ssim

def combing(out):
    err = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", out, "-vf", "idet",
                          "-f", "null", "-"], capture_output=True, text=True).stderr
    m = re.findall(r"Multi frame detection: TFF:\s*(\d+) BFF:\s*(\d+) Progressive:\s*(\d+) "
                   r"Undetermined:\s*(\d+)", err)
    tff, bff, prog, und = map(int, m[-1])
    total = max(1, tff + bff + prog + und)
    return (tff + bff) / total

print("load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
print("%-15s %-5s %-4s | %7s %6s %6s %6s | %7s %6s %6s %6s | %5s %5s" % (
    "clip", "type", "q", "PSNR-Y", "SSIM", "cpu s", "wall s", "ffmpeg", "SSIM", "cpu s", "wall s",
    "dB", "wall"))
gains = {q: [] for q in qualities}
ratios = {q: [] for q in qualities}
for clip in clips:
    src = os.path.join(work, clip)
    info = probe(src)
    w, h = int(info["width"]), int(info["height"])
    shown = w * ratio(info.get("sample_aspect_ratio")) / h
    if clip == "interlaced.mpg":
        shown = 4 / 3
    interlaced = info.get("field_order", "progressive") not in ("progressive", "unknown")
    for kind, target in (("vcd", "ntsc-vcd"), ("svcd", "ntsc-svcd")):
        fw, fh = (352, 240) if kind == "vcd" else (480, 480)
        # where the picture goes: the converter's rule (SVCD keeps a wide
        # picture in a 16:9 frame, otherwise a 4:3 frame with bars)
        frame = 16 / 9 if kind == "svcd" and shown > (4 / 3 + 16 / 9) / 2 else 4 / 3
        if shown > frame * 1.001:
            rw, rh = fw, int(round(fh * frame / shown)) & ~1
        else:
            rw, rh = fw, fh
        rx, ry = (fw - rw) // 2 & ~1, (fh - rh) // 2 & ~1
        keep_fields = interlaced and kind == "svcd" and h == fh
        deint = "bwdif=mode=send_frame," if interlaced and not keep_fields else ""
        ref_chain = "%sscale=%d:%d:flags=spline+accurate_rnd+full_chroma_int%s,format=yuv420p" % (
            deint, rw, rh, ":interl=1" if keep_fields else "")
        crop = "crop=%d:%d:%d:%d" % (rw, rh, rx, ry)
        ff_out = os.path.join(work, "ffmpeg-%s-%s.mpg" % (kind, clip))
        ff = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", src,
              "-target", target, "-vf", "scale=%d:%d,pad=%d:%d:%d:%d" % (rw, rh, fw, fh, rx, ry),
              "-aspect", "16:9" if frame > 4 / 3 else "4:3", ff_out]
        for q in qualities:
            ours_out = os.path.join(work, "ours-%s-%s-%s.mpg" % (q, kind, clip))
            ours = [convert, "--quality=" + q, "vcd2" if kind == "vcd" else "svcd", src, ours_out]
            t_ours, t_ff = [], []
            for _ in range(runs):
                t_ff.append(run(ff))
                t_ours.append(run(ours))
            o_psnr, o_ssim = metric(ours_out, ref_chain, src, crop)
            f_psnr, f_ssim = metric(ff_out, ref_chain, src, crop)
            o_cpu, o_wall = (statistics.median(x) for x in zip(*t_ours))
            f_cpu, f_wall = (statistics.median(x) for x in zip(*t_ff))
            gains[q].append(o_psnr - f_psnr)
            ratios[q].append((o_wall / f_wall, o_cpu / f_cpu))
            print("%-15s %-5s %-4s | %7.2f %6.4f %6.1f %6.1f | %7.2f %6.4f %6.1f %6.1f | %+5.2f %5.2f"
                  % (clip, kind, q, o_psnr, o_ssim, o_cpu, o_wall, f_psnr, f_ssim, f_cpu, f_wall,
                     o_psnr - f_psnr, o_wall / f_wall), flush=True)
            if interlaced:
                print("%-15s %-5s %-4s   interlaced frames found by idet: ours %.0f%%, ffmpeg %.0f%%"
                      % ("", kind, q, 100 * combing(ours_out), 100 * combing(ff_out)), flush=True)
            os.remove(ours_out)
        os.remove(ff_out)
for q in qualities:
    g = gains[q]
    print("quality %-4s: PSNR-Y %+.2f dB on average (least %+.2f), wall %.2fx, CPU %.2fx of ffmpeg -target (medians over the clips)"
          % (q, sum(g) / len(g), min(g), statistics.median(r[0] for r in ratios[q]),
             statistics.median(r[1] for r in ratios[q])))
print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
PY
