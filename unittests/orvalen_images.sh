#!/usr/bin/env bash
# orvalen's images as other tools see them: cd-info identifies the disc and
# its tracks, bchunk splits it, cdrdao takes the cue sheet; a full disk ends
# in one line with nothing left behind and an older image kept.
#   orvalen_images.sh PATH/TO/orvalen unittests/data
source "$(dirname "$0")/program_checks.sh"
orvalen=$program

printf 'notes\n' >"$tmp/notes.txt"

# The full disk: with a file size limit writing fails as on a full disk
# (EFBIG instead of ENOSPC), and the error names the file the user asked for.
expect_full_disk () {
  local work="$tmp/work"
  rm -rf "$work" && mkdir "$work"
  printf 'old image' >"$work/d.bin"
  (cd "$work" && trap '' XFSZ && ulimit -f 1000 && "$orvalen" "$@" >"$tmp/out" 2>"$tmp/err")
  local rc=$?
  [ "$rc" -eq 1 ] || fail "full disk: exit status $rc"
  [ "$(cat "$tmp/err")" = "orvalen: cannot write \`d.bin': File too large" ] ||
    fail "full disk: $(cat "$tmp/err")"
  [ "$(ls -A "$work")" = "d.bin" ] || fail "full disk: left $(ls -A "$work")"
  [ "$(cat "$work/d.bin")" = "old image" ] || fail "full disk: the old image was replaced"
}
expect_full_disk -q --no-padding -t vcd2 -o d "$data/vcd_ntsc.mpg"

# expect_image TYPE TRACKS KIND ARGS...: a successful run in a fresh
# directory leaves d.bin and d.cue only, with a summary, and cd-info reads
# a disc of KIND ("" for any) with TRACKS MPEG tracks (plus track 1) from them; bchunk
# splits the image into one file per track and cdrdao reads the cue sheet.
expect_image () {
  local type=$1 tracks=$2 kind=$3
  shift 3
  local name="$type with $*"
  local work="$tmp/work"
  rm -rf "$work" && mkdir "$work"
  (cd "$work" && "$orvalen" -t "$type" -o d "$@" >"$tmp/out" 2>"$tmp/err")
  local rc=$?
  [ "$rc" -eq 0 ] || { fail "$name: exit status $rc: $(cat "$tmp/err")"; return; }
  [ "$(ls -A "$work" | tr '\n' ' ')" = "d.bin d.cue " ] || fail "$name: left $(ls -A "$work")"
  head -n 1 "$work/d.cue" | grep -qx 'FILE "d.bin" BINARY' || fail "$name: cue names $(head -n 1 "$work/d.cue")"
  local sectors
  sectors=$(sed -n 's/^  image: *\([0-9]*\) sectors, .*/\1/p' "$tmp/out")
  [ -n "$sectors" ] || fail "$name: no image line in the summary: $(cat "$tmp/out")"
  [ "$(stat -c %s "$work/d.bin")" = "$((sectors * 2352))" ] || fail "$name: bin size is not $sectors sectors"
  grep -q "^  track $tracks: " "$tmp/out" || fail "$name: summary lacks track $tracks"
  cd-info --no-device-info --cue-file "$work/d.cue" >"$tmp/info" 2>&1 || fail "$name: cd-info failed"
  grep -q "XA sectors *$kind" "$tmp/info" || fail "$name: cd-info does not see a $kind"
  grep -q "^CD-ROM Track List (1 - $((tracks + 1)))" "$tmp/info" || fail "$name: cd-info track list: $(grep 'Track List' "$tmp/info")"
  (cd "$work" && bchunk d.bin d.cue part >/dev/null 2>&1) || fail "$name: bchunk refused the image"
  [ "$(ls "$work"/part*.iso 2>/dev/null | wc -l)" = "$((tracks + 1))" ] || fail "$name: bchunk made $(ls "$work" | tr '\n' ' ')"
  (cd "$work" && cdrdao show-toc d.cue >/dev/null 2>&1) || fail "$name: cdrdao show-toc refused the cue sheet"
}

expect_image vcd2 1 "Video CD" "$data/vcd_ntsc.mpg"
expect_image vcd11 2 "Video CD" --volume-label=TWO "$data/vcd_ntsc.mpg" "$data/vcd_ntsc.mpg"
expect_image svcd 1 "Super Video CD" --update-scan-offsets "$data/svcd_pal.mpg"
expect_image hqvcd 1 "" "$data/svcd_pal.mpg"  # cd-info names no kind for HQ-VCD
expect_image vcd2 2 "Video CD" --album-id=ALBUM --pause=2:1 --segment="$data/vcd_ntsc.mpg" \
  --add-file=DATA/NOTES.TXT="$tmp/notes.txt" --add-file=data/more/notes2.txt="$tmp/notes.txt" \
  "$data/vcd_ntsc.mpg" "$data/vcd_ntsc.mpg"
grep -q '^  track 2:  .*vcd_ntsc.mpg, 0:0[0-9], MPEG-1 NTSC SIF 352x240 29.97 fps, layer II 224 kbit/s 44.1 kHz stereo (CD track 3)$' "$tmp/out" ||
  fail "summary track line: $(grep 'track 2' "$tmp/out")"
grep -qx '  type:     VCD 2.0' "$tmp/out" || fail "summary type line: $(grep type "$tmp/out")"

# A whole run that cdrdao would burn as it stands, and the entry point in
# the cue sheet (an INDEX 02 after the track's INDEX 01).
work="$tmp/work"
rm -rf "$work" && mkdir "$work"
(cd "$work" && "$orvalen" -q --no-padding -t vcd2 -o d "$data/vcd_ntsc.mpg" >"$tmp/out" 2>"$tmp/err") || fail "quiet run: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "--quiet printed something"
(cd "$work" && cdrdao read-test d.cue >/dev/null 2>&1) || fail "cdrdao read-test refused the image"
(cd "$work" && "$orvalen" -q -t vcd2 -o e --entry=1:1.5 "$data/vcd_ntsc.mpg") || fail "entry run"
grep -A1 'INDEX 01 00:06:00' "$work/e.cue" | grep -q 'INDEX 02 ' || fail "no INDEX 02 in $(cat "$work/e.cue")"

# On a terminal the bar is drawn in place.
if command -v script >/dev/null; then
  (cd "$work" && script -qc "'$orvalen' -t vcd2 -o tty '$data/vcd_ntsc.mpg'" /dev/null >"$tmp/tty" 2>&1)
  grep -q $'\rwriting: \[####################\] 100%  [0-9]*/[0-9]* sectors' "$tmp/tty" ||
    fail "no progress bar on a terminal: $(cat -A "$tmp/tty" | head -n 2)"
fi

# A name the layout refuses ends the same way.
rm -rf "$tmp/work" && mkdir "$tmp/work"
(cd "$tmp/work" && "$orvalen" -q --no-padding -t vcd2 --add-file=X.TXT="$tmp/notes.txt" \
   --add-file=x.txt="$tmp/notes.txt" "$data/vcd_ntsc.mpg" >"$tmp/out" 2>"$tmp/err")
[ $? -eq 1 ] && [ "$(cat "$tmp/err")" = "orvalen: mkfile: \`X.TXT' already exists" ] ||
  fail "same ISO name twice: $(cat "$tmp/err")"
[ -z "$(ls -A "$tmp/work")" ] || fail "same ISO name twice: left $(ls -A "$tmp/work")"

finish "orvalen image"
