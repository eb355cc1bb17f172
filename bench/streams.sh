# Test streams for the benchmark scripts, sourced by them: made once with
# ffmpeg into $dir and reused while they are there.

make_stream () { # seconds -> path of an ntsc-vcd stream of that length
  local path="$dir/vcd_$1s.mpg"
  if [ ! -s "$path" ]; then
    echo "making $path ..." >&2
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=352x240:rate=30000/1001" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$1" -target ntsc-vcd "$path.tmp.mpg"
    mv "$path.tmp.mpg" "$path"
  fi
  echo "$path"
}
