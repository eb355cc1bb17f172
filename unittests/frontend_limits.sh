#!/usr/bin/env bash
# What both authoring programs refuse up front and how they say it: the
# limits of a Video CD in the same words, standard input as a stream,
# staging directories of killed runs cleaned by the next run, DVD audio
# named as such, repeated warnings as one line.
#   frontend_limits.sh PATH/TO/orvalen PATH/TO/tennick unittests/data
source "$(dirname "$0")/program_checks.sh"
orvalen=$program
tennick=$(realpath "$2")
data=$(realpath "$3")
vcd=$data/vcd_ntsc.mpg
work=$tmp/work

# refused NAME TEXT COMMAND...: exit status 1, the last line of standard
# error is TEXT, and nothing is left in the work directory.
refused () {
  local name=$1 text=$2
  shift 2
  rm -rf "$work" && mkdir "$work"
  (cd "$work" && "$@" >"$tmp/out" 2>"$tmp/err" </dev/null)
  local rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc"
  [ "$(tail -n 1 "$tmp/err")" = "$text" ] || fail "$name: '$(tail -n 1 "$tmp/err")'"
  [ -z "$(ls -A "$work")" ] || fail "$name: left $(ls -A "$work")"
}

# ---- limits, before any stream is read (a missing file would be found
# when it is read: the refusal comes first)
files=()
for i in $(seq 99); do files+=("$vcd"); done
refused "99 files" "orvalen: too many tracks: 99 given, a Video CD holds at most 98" \
  "$orvalen" -t vcd2 "${files[@]}"
refused "100 files" "orvalen: too many tracks: 100 given, a Video CD holds at most 98" \
  "$orvalen" -t vcd2 "${files[@]}" /nonexistent.mpg
entries=()
for i in $(seq 100); do entries+=("--entry=1:0.$i"); done
refused "100 entries in a track" \
  "orvalen: too many entry points in track 1: 100 given, a Video CD holds at most 99" \
  "$orvalen" -t vcd2 "${entries[@]}" "$vcd"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<videocd type="vcd2.0"><sequences>'
  for i in $(seq 99); do echo "<sequence src=\"$vcd\"/>"; done
  echo '</sequences></videocd>'
} >"$tmp/many.xml"
refused "99 sequences" "tennick: $tmp/many.xml:101: too many tracks: 99 given, a Video CD holds at most 98" \
  "$tennick" --build "$tmp/many.xml"

# ---- standard input: spooled, the image as from the file
rm -rf "$work" && mkdir "$work"
(cd "$work" && cat "$vcd" | "$orvalen" -t vcd2 -o p - >"$tmp/out" 2>"$tmp/err") || fail "stdin: $(cat "$tmp/err")"
(cd "$work" && "$orvalen" -q -t vcd2 -o f "$vcd" 2>/dev/null) || fail "stdin: the file run"
[ "$(ls -A "$work" | tr '\n' ' ')" = "f.bin f.cue p.bin p.cue " ] || fail "stdin: left $(ls -A "$work")"
[ "$(stat -c %s "$work/p.bin")" = "$(stat -c %s "$work/f.bin")" ] || fail "stdin: another image size"
grep -q '^  track 1:  -, 0:03, MPEG-1 NTSC SIF' "$tmp/out" || fail "stdin: summary $(cat "$tmp/out")"
refused "stdin twice" "orvalen: -: standard input can be read only once" "$orvalen" -t vcd2 - -

# ---- staging directories of runs that were killed
rm -rf "$work" && mkdir "$work"
sh -c 'exit 0' & dead=$!
wait "$dead"
mkdir "$work/.orvalen-$dead-abcdef" "$work/.tennick-$dead-ABC123" "$work/.orvalen-$$-abcdef" \
      "$work/.other-$dead-abcdef"
head -c 100000 /dev/zero >"$work/.orvalen-$dead-abcdef/videocd.bin"
(cd "$work" && "$orvalen" -q --no-padding -t vcd2 -o d "$vcd") || fail "cleaning run"
[ "$(ls -A "$work" | tr '\n' ' ')" = ".orvalen-$$-abcdef .other-$dead-abcdef d.bin d.cue " ] ||
  fail "stale staging: left $(ls -A "$work" | tr '\n' ' ')"
# A real one: killed while it reads standard input.
rm -rf "$work" && mkdir "$work"
mkfifo "$tmp/in"
(cd "$work" && exec "$orvalen" -q -t vcd2 -o k - <"$tmp/in") & victim=$!
exec 3>"$tmp/in"
cat "$vcd" >&3   # and the stream stays open: the run waits for more
for i in $(seq 100); do
  ls -A "$work" | grep -q "^\.orvalen-$victim-" && break
  sleep 0.1
done
ls -A "$work" | grep -q "^\.orvalen-$victim-" || fail "no staging directory named after the run ($victim): $(ls -A "$work")"
kill -9 "$victim"
wait "$victim" 2>/dev/null
exec 3>&-
ls -A "$work" | grep -q "^\.orvalen-$victim-" || fail "the killed run cleaned up after itself"
(cd "$work" && "$orvalen" -q --no-padding -t vcd2 -o d "$vcd") || fail "run after the killed one"
[ "$(ls -A "$work" | tr '\n' ' ')" = "d.bin d.cue " ] || fail "after a killed run: left $(ls -A "$work" | tr '\n' ' ')"

# ---- DVD audio named as such, once
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=480x576:rate=25 -f lavfi -i sine=duration=1 \
    -c:v mpeg2video -c:a ac3 -f vob "$tmp/ac3.mpg" || fail "ffmpeg made no AC-3 stream"
  # converted by default; kept as it is, refused for its audio
  # (a build without libstrand-media judges it in the authoring run's words)
  said="does not suit SVCD as it is: audio codec AC-3, wanted MPEG-1 layer II"
  [ "${STRAND_MEDIA:-ON}" = OFF ] &&
    said="AC-3 audio is not allowed on a Video CD: convert the audio to MPEG-1 layer II, e.g. ffmpeg -i IN -target ntsc-vcd OUT.mpg (or pal-vcd, ntsc-svcd, pal-svcd)"
  refused "AC-3 audio" "orvalen: $tmp/ac3.mpg: $said" \
    "$orvalen" -t svcd --no-convert "$tmp/ac3.mpg"
  grep -q "private_data_id" "$tmp/err" && fail "AC-3 audio: the library's lines: $(cat "$tmp/err")"
fi

finish "front-end limit"
