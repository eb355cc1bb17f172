#!/usr/bin/env bash
# The authoring programs load FFmpeg, Cairo and Pango only when a file
# needs them: not at start, not for a stream that suits as it is; a file
# that does need them is converted as before, and a library that cannot be
# loaded ends the program with one line.
#   lazy_media.sh PATH/TO/orvalen DATA_DIR PATH/TO/tennick
source "$(dirname "$0")/program_checks.sh"
orvalen=$program
tennick=$(realpath "$3")
media='lib(avformat|avcodec|avutil|avfilter|swscale|swresample|cairo|pango)'

for p in "$orvalen" "$tennick"; do
  readelf -d "$p" | grep -E "NEEDED.*$media" >/dev/null &&
    fail "$(basename "$p") is linked to $(readelf -d "$p" | grep -oE "$media[^]]*" | head -1)"
done

# loaded: what the dynamic loader opened during the command
loaded () {
  LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -E "file=[^ ]*$media[^ ]* +\[0\]; *(needed|dynamically loaded)" |
    grep -oE "$media[^ ]*" | sort -u
}

cd "$tmp"
what=$(loaded "$orvalen" --help)
[ -z "$what" ] || fail "--help loads $what"
what=$(loaded "$orvalen" --check -t vcd2 "$data/vcd_ntsc.mpg")
[ -z "$what" ] || fail "--check of a stream that suits loads $what"
what=$(loaded "$orvalen" -q -t vcd2 -o suits "$data/vcd_ntsc.mpg")
[ -z "$what" ] || fail "authoring a stream that suits loads $what"
[ -s suits.bin ] || fail "no image of a stream that suits"

if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=320x240:rate=25 \
    -c:v mjpeg clip.avi || fail "ffmpeg made no clip"
  what=$(loaded "$orvalen" -q -t vcd2 -o converted clip.avi)
  echo "$what" | grep -q libavcodec || fail "a conversion did not load FFmpeg: '$what'"
  [ -s converted.bin ] || fail "the clip was not converted"

  # a library that cannot be loaded: one line, status 1
  mkdir broken
  soname=$(objdump -p "$(ldconfig -p | grep -oE '/[^ ]*libavformat\.so\.[0-9]+$' | head -1)" |
    awk '/SONAME/ {print $2}')
  : >"broken/$soname"
  # (the sanitizers' leak check would add its report to a program ended there)
  ASAN_OPTIONS=detect_leaks=0 LD_LIBRARY_PATH=$tmp/broken "$orvalen" -q -t vcd2 -o none clip.avi >out 2>err
  rc=$?
  [ "$rc" -eq 1 ] || fail "a library that cannot be loaded: exit status $rc"
  [ "$(wc -l <err)" -eq 1 ] && grep -q "^orvalen: cannot load $soname: " err ||
    fail "a library that cannot be loaded: '$(cat err)'"
  [ ! -e none.bin ] || fail "a library that cannot be loaded left none.bin"
fi

finish "lazy media"
