#!/usr/bin/env bash
# orvalen as a user meets it: every mistake ends in one "orvalen: ..." line
# on standard error and exit status 1, with no output file left behind.
#   orvalen_cli.sh PATH/TO/orvalen unittests/data
source "$(dirname "$0")/program_checks.sh"
orvalen=$program

# expect_refusal NAME TEXT ARGS...: exit 1, the last line of standard error
# is "orvalen: ..." holding TEXT, nothing on standard output, and the work
# directory as empty as before.
expect_refusal () {
  local name=$1 text=$2
  shift 2
  local work="$tmp/work"
  rm -rf "$work" && mkdir "$work"
  (cd "$work" && "$orvalen" "$@" >"$tmp/out" 2>"$tmp/err")
  local rc=$?
  local last
  last=$(tail -n 1 "$tmp/err")
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc"
  case "$last" in
    "orvalen: "*"$text"*) ;;
    *) fail "$name: last line '$last' lacks '$text'" ;;
  esac
  [ ! -s "$tmp/out" ] || fail "$name: printed on standard output"
  [ -z "$(ls -A "$work")" ] || fail "$name: left $(ls -A "$work")"
}

printf 'not an mpeg stream\n' >"$tmp/notes.txt"
touch "$tmp/plain"

expect_refusal "no arguments" "no disc type given"
expect_refusal "unknown type" "unknown disc type 'vcd3'" -t vcd3 "$data/vcd_ntsc.mpg"
expect_refusal "no files" "no MPEG file given" -t vcd2
expect_refusal "unknown option" "unrecognized option '--fast'" --fast -t vcd2 "$data/vcd_ntsc.mpg"
expect_refusal "option without value" "option '--entry' needs a value" -t vcd2 "$data/vcd_ntsc.mpg" --entry
expect_refusal "entry beyond the files" "invalid --entry '2:5'" -t vcd2 --entry=2:5 "$data/vcd_ntsc.mpg"
expect_refusal "pause time" "invalid --pause '1:soon'" -t vcd2 --pause=1:soon "$data/vcd_ntsc.mpg"
expect_refusal "add-file form" "invalid --add-file 'README'" -t vcd2 --add-file=README "$data/vcd_ntsc.mpg"
expect_refusal "missing file" "nothere.mpg: No such file or directory" -t vcd2 nothere.mpg
expect_refusal "directory as input" "$tmp: Is a directory" -t vcd2 "$tmp"
expect_refusal "not an MPEG stream" "notes.txt: not a picture or video file that can be read" \
  -t vcd2 "$tmp/notes.txt"
# without --no-convert these two are converted
expect_refusal "MPEG-2 on a VCD" "svcd_pal.mpg: this VCD type should not contain MPEG2 streams" \
  -t vcd2 --no-convert "$data/svcd_pal.mpg"
expect_refusal "MPEG-1 on an SVCD" "vcd_ntsc.mpg: this VCD type should not contain MPEG1 streams" \
  -t svcd --no-convert "$data/vcd_ntsc.mpg"
expect_refusal "segments on VCD 1.1" "segment play items not supported for this vcd type" \
  -t vcd11 --segment="$data/vcd_ntsc.mpg" "$data/vcd_ntsc.mpg"
expect_refusal "scan offsets on a VCD" "--update-scan-offsets: parameter not applicable" \
  -t vcd2 --update-scan-offsets "$data/vcd_ntsc.mpg"
expect_refusal "missing custom file" "gone.txt: No such file or directory" \
  -t vcd2 --add-file=DATA/GONE.TXT=gone.txt "$data/vcd_ntsc.mpg"
expect_refusal "bad ISO name" "is not a valid iso pathname" \
  -t vcd2 --add-file="DATA/bad name.txt=$tmp/notes.txt" "$data/vcd_ntsc.mpg"
truncate -s 3G "$tmp/huge.mpg"
expect_refusal "input beyond 2 GiB" "huge.mpg: larger than 2 GiB" -t vcd2 "$tmp/huge.mpg"
expect_refusal "output name of a directory" "output NAME 'out/' names no file" \
  -t vcd2 -o out/ "$data/vcd_ntsc.mpg"
expect_refusal "missing output directory" "cannot create files in \`$tmp/none'" \
  -t vcd2 -o "$tmp/none/disc" "$data/vcd_ntsc.mpg"
expect_refusal "output under a file" "Not a directory" \
  -t vcd2 -o "$tmp/plain/disc" "$data/vcd_ntsc.mpg"

# Help and version go to standard output with status 0.
"$orvalen" --help >"$tmp/out" 2>"$tmp/err" || fail "--help: exit status $?"
grep -q '^Usage: orvalen -t TYPE' "$tmp/out" || fail "--help: no usage line"
grep -q '^Example:' "$tmp/out" || fail "--help: no example"
for opt in --type --output --volume-label --album-id --entry --pause --segment --add-file \
           --update-scan-offsets --quiet --help --version; do
  grep -q -- "$opt" "$tmp/out" || fail "--help does not mention $opt"
done
"$orvalen" --version >"$tmp/out" 2>"$tmp/err" || fail "--version: exit status $?"
head -n 1 "$tmp/out" | grep -qx 'orvalen (Tamsk Orvalen) 0.7.23' || fail "--version: $(head -n 1 "$tmp/out")"

finish "orvalen"
