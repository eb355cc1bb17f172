#!/usr/bin/env bash
# tennick as a user meets it: a description built, described back and
# ripped; every mistake ends in one "tennick: ..." line on standard error
# and exit status 1, with no output file left behind.
#   tennick_cli.sh PATH/TO/tennick unittests/data
source "$(dirname "$0")/program_checks.sh"
tennick=$program

# expect_refusal NAME TEXT ARGS...: exit 1, the last line of standard error
# is "tennick: ..." holding TEXT, nothing on standard output, and the work
# directory holding only what was put there.
expect_refusal () {
  local name=$1 text=$2
  shift 2
  local before after
  before=$(ls -A "$work")
  (cd "$work" && "$tennick" "$@" >"$tmp/out" 2>"$tmp/err")
  local rc=$?
  local last
  last=$(tail -n 1 "$tmp/err")
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc"
  case "$last" in
    "tennick: "*"$text"*) ;;
    *) fail "$name: last line '$last' lacks '$text'" ;;
  esac
  [ ! -s "$tmp/out" ] || fail "$name: printed on standard output"
  after=$(ls -A "$work")
  [ "$before" = "$after" ] || fail "$name: left $(comm -13 <(echo "$before") <(echo "$after"))"
}

work="$tmp/work"
mkdir "$work" "$work/ripped"
cp "$data/still.mpg" "$data/vcd_ntsc.mpg" "$data/menu.xml" "$work/"
# describe writes a description; refusals below must leave none
description () {
  printf '<?xml version="1.0"?>\n<videocd type="vcd2.0">\n%s\n</videocd>\n' "$1" >"$work/$2"
}
description '  <sequences><sequence src="vcd_ntsc.mpg"/></sequences>
  <pbc><play-list id="a" next="b"/></pbc>' missing-link.xml
description '  <sequences>
    <sequence id="x" src="vcd_ntsc.mpg"/>
    <sequence id="x" src="vcd_ntsc.mpg"/>
  </sequences>' duplicate.xml
description '  <sequences><sequence src="gone.mpg"/></sequences>' gone.xml
description '  <options track-pregap="301"/>
  <sequences><sequence src="vcd_ntsc.mpg"/></sequences>' range.xml
description '  <sequences><sequence src="vcd_ntsc.mpg"><chapter at="1"/></sequence></sequences>' invalid.xml
description '  <sequences><sequence id="s" src="vcd_ntsc.mpg"/></sequences>
  <pbc>
    <selection-list id="m" mode="multi-default" base="2" item="s"><select target="m"/></selection-list>
  </pbc>' refused.xml
printf 'not a disc\n' >"$work/plain.bin"

expect_refusal "nothing to do" "nothing to do"
expect_refusal "unknown option" "unrecognized option '--fast'" --fast --build menu.xml
expect_refusal "build and input" "do not go together" --build menu.xml --input=menu.cue
expect_refusal "output dir with norip" "--output-dir goes with ripping" --norip --input=x.cue -d ripped
expect_refusal "missing description" "nothere.xml: cannot open" --build nothere.xml
expect_refusal "invalid description" "invalid.xml:3: does not validate" --build invalid.xml
expect_refusal "duplicate id" "duplicate.xml:5: duplicate id 'x' (first used on line 4)" --build duplicate.xml
expect_refusal "link to a missing list" "missing-link.xml:4: link to a missing list 'b'" --build missing-link.xml
expect_refusal "value out of range" "range.xml:3: 'track-pregap' out of range" --build range.xml
expect_refusal "missing file" "gone.xml:3: missing file 'gone.mpg'" --build gone.xml
expect_refusal "refused by the library" "refused.xml:5: selection 'm': BSN != 1" --build refused.xml
expect_refusal "no disc" "nothere.cue: No such file or directory" --norip --input=nothere.cue
expect_refusal "no Video CD" "plain.bin: cannot open it as a disc" --norip --input=plain.bin
expect_refusal "rip of no disc" "plain.bin: cannot open it as a disc" --input=plain.bin --output-dir=none
expect_refusal "rip into a file" "plain.bin: not a directory" --input=plain.bin --output-dir=plain.bin

# Build, describe back, rip and build again.
(cd "$work" && "$tennick" --build menu.xml -o menu >"$tmp/out" 2>"$tmp/err") || fail "build: $(cat "$tmp/err")"
grep -q '^tennick: wrote menu.bin and menu.cue from menu.xml' "$tmp/out" || fail "build: no summary"
"$tennick" --norip --input="$work/menu.cue" >"$tmp/described.xml" 2>"$tmp/err" || fail "norip: $(cat "$tmp/err")"
cmp -s "$tmp/described.xml" "$data/menu.norip.xml" || fail "norip: not the golden description"
"$tennick" --norip --input="$work/menu.cue" -o "$tmp/described2.xml" 2>"$tmp/err" || fail "norip -o"
cmp -s "$tmp/described2.xml" "$data/menu.norip.xml" || fail "norip -o: not the golden description"
"$tennick" -q --input="$work/menu.cue" --output-dir="$work/ripped" >"$tmp/out" 2>"$tmp/err" || fail "rip: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "rip -q: printed something"
for f in videocd.xml segment-0001.mpg sequence-01.mpg sequence-02.mpg; do
  [ -f "$work/ripped/$f" ] || fail "rip: no $f"
done
cmp -s "$work/ripped/sequence-01.mpg" "$data/vcd_ntsc.mpg" || fail "rip: sequence-01.mpg differs from its source"
"$tennick" -q --input="$work/menu.cue" --output-dir="$work/made/for/it" 2>"$tmp/err" || fail "rip into a new directory: $(cat "$tmp/err")"
cmp -s "$work/made/for/it/videocd.xml" "$work/ripped/videocd.xml" || fail "rip into a new directory: another description"
rm -rf "$work/made"
(cd "$work/ripped" && "$tennick" -q --build videocd.xml -o again) || fail "rebuild"
cmp -s "$work/ripped/again.bin" "$work/menu.bin" || fail "rebuild: another image"
xmllint --noout --dtdvalid "$(dirname "$0")/../frontends/xml/tennick/videocd.dtd" "$work/ripped/videocd.xml" \
  2>"$tmp/err" || fail "xmllint: $(cat "$tmp/err")"

# Help and version go to standard output with status 0.
"$tennick" --help >"$tmp/out" 2>"$tmp/err" || fail "--help: exit status $?"
grep -q '^Usage: tennick --build' "$tmp/out" || fail "--help: no usage line"
grep -q '^Examples:' "$tmp/out" || fail "--help: no example"
for opt in --build --output --input --norip --output-dir --quiet --verbose --help --version; do
  grep -q -- "$opt" "$tmp/out" || fail "--help does not mention $opt"
done
"$tennick" --version >"$tmp/out" 2>"$tmp/err" || fail "--version: exit status $?"
head -n 1 "$tmp/out" | grep -qx 'tennick (Tamsk Orvalen) 0.7.23' || fail "--version: $(head -n 1 "$tmp/out")"

finish "tennick"
