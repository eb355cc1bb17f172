#!/usr/bin/env bash
# orvalen and tennick share one front-end layer: the same file gets the same
# verdict in both, and both refuse the same names, inputs and outputs in one
# line with exit status 1, leaving nothing behind and never blocking.
#   frontend_verdicts.sh PATH/TO/orvalen unittests/data PATH/TO/tennick
source "$(dirname "$0")/program_checks.sh"
orvalen=$program
tennick=$(realpath "$3")
work="$tmp/work"
mkdir "$work"
cp "$data/vcd_ntsc.mpg" "$data/svcd_pal.mpg" "$work/"
printf 'not an mpeg stream\n' >"$work/notes.txt"
mkfifo "$work/fifo.mpg" "$work/fifo.xml"
ln -s vcd_ntsc.mpg "$work/link.bin"
printf 'keep\n' >"$work/target"

# description NAME TYPE SRC: a description of one sequence, the sequence
# on line 3
description () {
  printf '<videocd type="%s">\n<sequences>\n<sequence src="%s"/>\n</sequences>\n</videocd>\n' \
    "$2" "$3" >"$work/$1"
}

# run_refused NAME PROGRAM ARGS...: exit 1, one "PROG: ..." last line on
# standard error (kept in $last), nothing on standard output, no file left
# or replaced; never blocking.
run_refused () {
  local name=$1
  shift
  local before after
  before=$(ls -lA "$work" | sha1sum)
  (cd "$work" && timeout 20 "$@" >"$tmp/out" 2>"$tmp/err")
  local rc=$?
  last=$(tail -n 1 "$tmp/err")
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc"
  [ ! -s "$tmp/out" ] || fail "$name: printed on standard output"
  after=$(ls -lA "$work" | sha1sum)
  [ "$before" = "$after" ] || fail "$name: the directory changed: $(ls -A "$work")"
}

# same_verdict NAME FILE TYPE TEXT: orvalen on FILE and tennick on a
# description naming it give the same message, with the file and the
# description's line in front.
same_verdict () {
  local name=$1 file=$2 type=$3 text=$4
  description "$name.xml" "$type" "$file"
  run_refused "$name: orvalen" "$orvalen" -q --no-convert -t "$type" -o disc "$file"
  local from_orvalen=${last#orvalen: $file: }
  run_refused "$name: tennick" "$tennick" -q --no-convert --build "$name.xml" -o disc
  local from_tennick=${last#tennick: $name.xml:3: }
  [ "$from_orvalen" = "$text" ] || fail "$name: orvalen says '$last'"
  [ "$from_tennick" = "$text" ] || fail "$name: tennick says '$last'"
}

same_verdict not-mpeg notes.txt vcd2.0 "not a picture or video file that can be read"
same_verdict mpeg2-on-vcd svcd_pal.mpg vcd2.0 "this VCD type should not contain MPEG2 streams"
same_verdict mpeg1-on-svcd vcd_ntsc.mpg svcd "this VCD type should not contain MPEG1 streams"
# a FIFO would block open(): refused before
description fifo-input.xml vcd2.0 fifo.mpg
run_refused "FIFO input: orvalen" "$orvalen" -q -t vcd2 -o disc fifo.mpg
[ "$last" = "orvalen: fifo.mpg: not a regular file (a FIFO)" ] || fail "FIFO input: orvalen says '$last'"
run_refused "FIFO input: tennick" "$tennick" -q --build fifo-input.xml -o disc
[ "$last" = "tennick: fifo-input.xml:3: fifo.mpg: not a regular file (a FIFO)" ] \
  || fail "FIFO input: tennick says '$last'"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4 \
    "$work/clip.mp4" </dev/null || fail "ffmpeg: no MP4 fixture"
  same_verdict mp4 clip.mp4 vcd2.0 \
    "does not suit VCD 2.0 as it is: container QuickTime / MOV, wanted MPEG program stream"
fi
# both accept the aliases of the disc type names
description alias.xml VCD2 vcd_ntsc.mpg
(cd "$work" && "$orvalen" -q -t VCD2 -o a vcd_ntsc.mpg && "$tennick" -q --build alias.xml -o b) \
  || fail "aliases refused"
cmp -s "$work/a.cue" <(sed 's/"b.bin"/"a.bin"/' "$work/b.cue") || fail "aliases: other cue sheets"
rm -f "$work"/[ab].{bin,cue} "$work/alias.xml"

# expect NAME TEXT PROGRAM ARGS...: refused with TEXT in the last line.
expect () {
  local name=$1 text=$2
  shift 2
  run_refused "$name" "$@"
  case "$last" in
    *"$text"*) ;;
    *) fail "$name: last line '$last' lacks '$text'" ;;
  esac
}

description good.xml vcd2.0 vcd_ntsc.mpg
mkdir "$work/dir"
mkfifo "$work/fifo.bin"
for prog in orvalen tennick; do
  if [ $prog = orvalen ]; then
    run=("$orvalen" -q -t vcd2 vcd_ntsc.mpg)
  else
    run=("$tennick" -q --build good.xml)
  fi
  expect "$prog: empty name" "'' names no file: it is empty" "${run[@]}" -o ""
  expect "$prog: directory name" "'dir/' names no file: it ends in '/'" "${run[@]}" -o dir/
  expect "$prog: a directory" "'dir' names no file: it is a directory" "${run[@]}" -o dir
  expect "$prog: symlink output" "link.bin': not a regular file (a symbolic link), not replaced" \
    "${run[@]}" -o link
  expect "$prog: FIFO output" "fifo.bin': not a regular file (a FIFO), not replaced" "${run[@]}" -o fifo
done
rm "$work/fifo.bin"
expect "norip: empty output" "'' names no file: it is empty" "$tennick" --norip --input=x.cue --output=
expect "norip: symlink output" "link.bin': not a regular file (a symbolic link), not replaced" \
  "$tennick" --norip --input=link.bin --output=link.bin
expect "FIFO description" "fifo.xml: cannot open: not a regular file" "$tennick" --build fifo.xml
expect "FIFO disc" "fifo.mpg: not a regular file (a FIFO)" "$tennick" --norip --input=fifo.mpg
printf '<videocd type="vcd2.0" created="2024-02-31T00:00:00Z">\n<sequences><sequence src="vcd_ntsc.mpg"/></sequences>\n</videocd>\n' \
  >"$work/date.xml"
expect "a day that does not exist" "date.xml:1: 'created' must be a time" "$tennick" --build date.xml
[ "$(cat "$work/target")" = keep ] || fail "the symlink's target changed"

finish "front-end verdict"
