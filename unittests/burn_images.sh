#!/usr/bin/env bash
# Every kind of image the programs write is burnable with cdrdao: the TOC
# file of every disc type with entry points, the cue sheet of every disc
# type without, both through `cdrdao show-toc' (no warning, entry points
# where the cue sheet puts them) and `cdrdao read-test'.  Tracks under 4
# seconds are padded (with a warning), or kept with --no-padding, when
# cdrdao then refuses the image.
#   burn_images.sh PATH/TO/orvalen PATH/TO/tennick unittests/data
source "$(dirname "$0")/program_checks.sh"
orvalen=$program
tennick=$(realpath "$2")
data=$(realpath "$3")
work=$tmp/work

# The absolute positions of INDEX 02 and up: in a cue sheet as written, in
# cdrdao's reading of a TOC file.
cue_entries () { sed -n 's/^    INDEX \(0[2-9]\|[1-9][0-9]\) //p' "$1"; }
cdrdao_entries () { sed -n 's/^ *INDEX *[0-9]* \([0-9:]*\)(.*/\1/p' "$1"; }

# burnable NAME FILE: cdrdao shows and reads FILE without a complaint.
burnable () {
  local name=$1 file=$2
  (cd "$work" && cdrdao show-toc "$file" >"$tmp/show" 2>&1) || { fail "$name: show-toc $file: $(grep -v '^Cdrdao' "$tmp/show" | head -n 3)"; return 1; }
  grep -q -i 'warning\|error' "$tmp/show" && { fail "$name: show-toc $file: $(grep -i 'warning\|error' "$tmp/show" | head -n 3)"; return 1; }
  (cd "$work" && cdrdao read-test "$file" >"$tmp/read" 2>&1) || { fail "$name: read-test $file: $(grep -i 'warning\|error' "$tmp/read" | head -n 3)"; return 1; }
  return 0
}

# check TYPE ENTRIES PROGRAM-ARGS...: an image with --toc; with entries
# cdrdao burns the TOC file and finds the entries where the cue sheet puts
# them, without it burns the cue sheet.
check () {
  local type=$1 entries=$2
  shift 2
  local name="$type${entries:+ with entries}"
  rm -rf "$work" && mkdir "$work"
  (cd "$work" && "$@" >"$tmp/out" 2>"$tmp/err") || { fail "$name: $(cat "$tmp/err")"; return; }
  [ -f "$work/d.toc" ] || { fail "$name: no d.toc beside $(ls "$work")"; return; }
  head -n 1 "$work/d.toc" | grep -qx 'CD_ROM_XA' || fail "$name: toc starts $(head -n 1 "$work/d.toc")"
  grep -q '^DATAFILE "d.bin" #0 ' "$work/d.toc" || fail "$name: toc names $(grep DATAFILE "$work/d.toc" | head -n 1)"
  if [ -n "$entries" ]; then
    burnable "$name" d.toc || return
    [ -n "$(cue_entries "$work/d.cue")" ] || fail "$name: no entry point in the cue sheet"
    [ "$(cdrdao_entries "$tmp/show")" = "$(cue_entries "$work/d.cue")" ] ||
      fail "$name: cdrdao places the entries at $(cdrdao_entries "$tmp/show" | tr '\n' ' ')," \
           "the cue sheet at $(cue_entries "$work/d.cue" | tr '\n' ' ')"
  else
    burnable "$name" d.cue || return
    burnable "$name" d.toc
  fi
}

vcd=$data/vcd_ntsc.mpg svcd=$data/svcd_pal.mpg
for type in vcd11 vcd2; do
  check $type "" "$orvalen" -t $type -o d --toc "$vcd" "$vcd"
  check $type yes "$orvalen" -t $type -o d --toc --entry=1:1.5 --entry=1:2 --entry=2:1 "$vcd" "$vcd"
done
for type in svcd hqvcd; do
  check $type "" "$orvalen" -t $type -o d --toc "$svcd" "$svcd"
  check $type yes "$orvalen" -t $type -o d --toc --entry=1:1 --entry=2:1.5 "$svcd" "$svcd"
done
check vcd2-segment "" "$orvalen" -t vcd2 -o d --toc --segment="$data/still.mpg" "$vcd"

# VCD 1.0 and the menu example from a description.
write_description () { # TYPE ENTRY
  cat >"$tmp/d.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<videocd type="$1">
  <sequences>
    <sequence src="$vcd">$2</sequence>
    <sequence src="$vcd"/>
  </sequences>
</videocd>
XML
}
write_description vcd1.0 ""
check vcd1.0 "" "$tennick" -q --build "$tmp/d.xml" -o d --toc
write_description vcd1.0 '<entry at="1.5"/>'
check vcd1.0 yes "$tennick" -q --build "$tmp/d.xml" -o d --toc
cp "$data/menu.xml" "$data/still.mpg" "$vcd" "$tmp/"
check menu "" "$tennick" --build "$tmp/menu.xml" -o d --toc

# The padding: one warning line for the short tracks (the same cause: one
# line with a count), none with --no-padding, when cdrdao finds the short
# track.
rm -rf "$work" && mkdir "$work"
(cd "$work" && "$orvalen" -t vcd2 -o d "$vcd" "$vcd" "$vcd" >/dev/null 2>"$tmp/err") || fail "padding run: $(cat "$tmp/err")"
[ "$(grep -v '%' "$tmp/err")" = "orvalen: warning: track 1 is 298 sectors long, shorter than the 300 sectors (4 seconds) a CD track needs: padded with 2 empty sectors
orvalen: warning: 2 more like it" ] ||
  fail "padding warnings: $(cat "$tmp/err")"
burnable "padded" d.cue
(cd "$work" && "$orvalen" -q --no-padding -t vcd2 -o d "$vcd" "$vcd" >/dev/null 2>"$tmp/err") || fail "--no-padding run: $(cat "$tmp/err")"
[ -s "$tmp/err" ] && fail "--no-padding warned: $(cat "$tmp/err")"
(cd "$work" && cdrdao show-toc d.cue 2>&1) | grep -q "Track 2: Length is shorter than 4 seconds" ||
  fail "cdrdao does not see the short track of --no-padding"
(cd "$work" && "$tennick" --build "$tmp/menu.xml" -o m >/dev/null 2>"$tmp/err") || fail "tennick padding run: $(cat "$tmp/err")"
[ "$(grep -c "^tennick: warning: track 1 is 298 sectors long.*padded with 2 empty sectors$" "$tmp/err")" = 1 ] &&
  grep -qx "tennick: warning: 1 more like it" "$tmp/err" ||
  fail "tennick's padding warnings: $(cat "$tmp/err")"

finish "burnable image"
