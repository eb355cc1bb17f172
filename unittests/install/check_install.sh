#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds small programs against
# the installed copy: C ones through pkg-config, shared and static, and C
# and C++ ones (the owner types of <strand/strand.hpp>) through
# find_package, shared and static.  Each is run; the shared ones must load
# libstrand.so.0 from the prefix.  A program that only reads a disc loads
# nothing of FFmpeg, Cairo or Pango, and builds where their development
# files are missing.  With STRAND_MEDIA=ON in the environment, the same for
# a program of libstrand-media (pkg-config libstrand-media, find_package's
# component media).
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 here=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

for h in logging.h stream.h vcd_types.h vcd.h pbc.h mpeg.h image.h bincue.h sector_check.h info.h layout.h strand.hpp; do
  [ -f "$prefix/include/strand/$h" ] || { echo "public header $h not installed"; exit 1; }
done
for h in files.h vcd_format.h byte_order.h byte_writer.h record_ptr.h mpeg_ptr.h list_iter.h vcd_obj.h info_private.h vcd_read.h salloc.h sector.h util.h; do
  [ ! -e "$prefix/include/strand/$h" ] || { echo "internal header $h installed"; exit 1; }
done
# The library's own calls stay out of the installed pbc.h.
! grep -qE "_vcd_pbc_layout|set_psd_vcd|STRAND_INTERNAL" "$prefix/include/strand/pbc.h" \
  || { echo "installed pbc.h declares the library's own calls"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name libstrand.a)")
[ -f "$libdir/libstrand.a" ] || { echo "libstrand.a not installed"; exit 1; }
[ -L "$libdir/libstrand.so" ] && [ -L "$libdir/libstrand.so.0" ] \
  || { echo "libstrand.so and libstrand.so.0 links not installed"; exit 1; }
soname_of() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
soname=$(soname_of "$libdir/libstrand.so")
[ "$soname" = libstrand.so.0 ] || { echo "SONAME is '$soname', not libstrand.so.0"; exit 1; }
media=${STRAND_MEDIA:-OFF}
if [ "$media" = ON ]; then
  [ -f "$libdir/libstrand-media.a" ] && [ -L "$libdir/libstrand-media.so.0" ] \
    || { echo "libstrand-media.a and libstrand-media.so.0 not installed"; exit 1; }
  soname=$(soname_of "$libdir/libstrand-media.so")
  [ "$soname" = libstrand-media.so.0 ] \
    || { echo "SONAME is '$soname', not libstrand-media.so.0"; exit 1; }
  for h in av.h menu.h plan.h; do
    [ -f "$prefix/include/strand/$h" ] || { echo "public header $h not installed"; exit 1; }
  done
else
  [ -z "$(find "$prefix" -name 'libstrand-media*' -o -name av.h -o -name menu.h \
    -o -name plan.h)" ] \
    || { echo "libstrand-media installed by a build without it"; exit 1; }
fi
# libstrand itself needs nothing of FFmpeg, Cairo or Pango.
no_media_libraries() {  # no_media_libraries PROGRAM-OR-LIBRARY
  ! grep -E 'libav|libsw|cairo|pango' <<<"$(ldd "$1")" \
    || { echo "$1 loads the libraries above"; exit 1; }
}
no_media_libraries "$libdir/libstrand.so.0"

# The test programs are in libexec/strand, not bin; the front ends in bin.
for p in mpeg-scandump mpeg-apstable disc-selftest; do
  [ -x "$prefix/libexec/strand/$p" ] || { echo "program $p not installed in libexec/strand"; exit 1; }
  [ ! -e "$prefix/bin/$p" ] || { echo "test program $p installed in bin"; exit 1; }
done
"$prefix/libexec/strand/mpeg-scandump" 2>/dev/null && { echo "mpeg-scandump without an argument passed"; exit 1; }
# disc-selftest finds its siblings as in the build tree: ../frontends/...
# relative to test/, links to the programs in bin.
for sibling in cli/marlo xml/tennick; do
  name=$(basename "$sibling")
  [ -x "$prefix/bin/$name" ] || continue
  [ "$(cd "$prefix/libexec/strand/test" && readlink -f "../frontends/$sibling")" \
    = "$(readlink -f "$prefix/bin/$name")" ] \
    || { echo "disc-selftest does not find $name"; exit 1; }
done
set +e
(cd / && "$prefix/libexec/strand/disc-selftest" > "$work/selftest.out")
status=$?
set -e
# Without a drive holding a Video CD it skips; with one it ran the siblings.
if [ $status = 77 ] && grep -q "Unable to find marlo\|Unable to find tennick" "$work/selftest.out"; then
  echo "installed disc-selftest does not find its siblings"; exit 1
fi

# marlo loads none of the HTML report's libraries; --html runs marlo-html,
# installed in libexec/strand, which writes the report (a build with
# libstrand-media).
if [ -x "$prefix/bin/marlo" ] && [ "$media" = ON ]; then
  [ -x "$prefix/libexec/strand/marlo-html" ] && [ ! -e "$prefix/bin/marlo-html" ] \
    || { echo "marlo-html not installed in libexec/strand alone"; exit 1; }
  if readelf -d "$prefix/bin/marlo" | grep -E 'NEEDED.*(libav|libsw|cairo|pango|gvc|cgraph)'; then
    echo "marlo loads the HTML report's libraries"; exit 1
  fi
  "$prefix/bin/orvalen" -q -t vcd2 -o "$work/disc" "$here/../data/vcd_ntsc.mpg"
  (cd / && "$prefix/bin/marlo" --html="$work/report" "$work/disc.cue")
  grep -q '<svg\|track-1.png' "$work/report/index.html" \
    || { echo "installed marlo --html wrote no report"; exit 1; }
fi

# Every installed header stands alone, in C (C++ for strand.hpp).
for h in "$prefix"/include/strand/*.h; do
  echo "#include <strand/$(basename "$h")>" | cc -x c -fsyntax-only -I "$prefix/include" - \
    || { echo "installed header $(basename "$h") does not compile alone"; exit 1; }
done
echo "#include <strand/strand.hpp>" | c++ -std=c++17 -x c++ -fsyntax-only -I "$prefix/include" - \
  || { echo "installed strand.hpp does not compile alone"; exit 1; }

pcdir=$(dirname "$(find "$prefix" -name libstrand.pc)")
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" libstrand; }

uses_shared() {  # uses_shared PROGRAM: it loads libstrand.so.0 from the prefix
  # (ldd's whole output first: grep -q leaving early would end ldd by
  # SIGPIPE, which pipefail counts as a failure)
  grep -q "libstrand.so.0 => $libdir/libstrand.so.0" <<<"$(ldd "$1")" \
    || { echo "$1 does not load $libdir/libstrand.so.0"; ldd "$1"; exit 1; }
}
uses_static() {
  ! grep -q libstrand <<<"$(ldd "$1")" || { echo "$1 loads libstrand.so"; exit 1; }
}

# A machine without FFmpeg's, Cairo's and Pango's development files: only
# the .pc files of what libstrand names (and of what those name) are seen.
without_media=$work/pkgconfig-without-media
mkdir -p "$without_media"
modules=$(pc --print-requires --print-requires-private | awk '{print $1}')
while [ -n "$modules" ]; do
  next=
  for m in $modules; do
    [ -f "$without_media/$m.pc" ] && continue
    cp "$(pkg-config --variable=pcfiledir "$m")/$m.pc" "$without_media/"
    next="$next $(pkg-config --print-requires --print-requires-private "$m" | awk '{print $1}')"
  done
  modules=$next
done
bare() { PKG_CONFIG_LIBDIR=$without_media:$pcdir "$@"; }
! bare pkg-config --exists libavcodec cairo pangocairo \
  || { echo "FFmpeg's or Cairo's .pc files are still seen"; exit 1; }
bare pkg-config --cflags --libs libstrand > "$work/bare.flags" \
  || { echo "pkg-config libstrand needs more than libstrand's own requirements"; exit 1; }
# shellcheck disable=SC2046
cc -o "$work/consumer_reader" "$here/consumer_reader.c" $(cat "$work/bare.flags") \
  -Wl,-rpath,"$libdir"
uses_shared "$work/consumer_reader"
no_media_libraries "$work/consumer_reader"

# shellcheck disable=SC2046
cc -o "$work/consumer_pc_shared" "$here/consumer.c" $(pc --cflags --libs) -Wl,-rpath,"$libdir"
uses_shared "$work/consumer_pc_shared"
no_media_libraries "$work/consumer_pc_shared"
"$work/consumer_pc_shared"
# libstrand.a over the shared libraries it needs (pkg-config --static would
# ask for the static forms of FFmpeg's own dependencies too).
private=$(pc --print-requires-private | awk '{print $1}')
# shellcheck disable=SC2046,SC2086
cc -o "$work/consumer_pc_static" "$here/consumer.c" $(pc --cflags) "$libdir/libstrand.a" \
  $(pc --libs-only-L --libs-only-other) $(pkg-config --libs $(pc --print-requires) $private) -lstdc++ -lm
uses_static "$work/consumer_pc_static"
no_media_libraries "$work/consumer_pc_static"
"$work/consumer_pc_static"
# The archive holds one object per source file: a reader links the reader.
# shellcheck disable=SC2046,SC2086
cc -o "$work/consumer_reader_static" "$here/consumer_reader.c" $(pc --cflags) \
  "$libdir/libstrand.a" $(pc --libs-only-L --libs-only-other) \
  $(pkg-config --libs $(pc --print-requires) $private) -lstdc++ -lm
uses_static "$work/consumer_reader_static"
if nm "$work/consumer_reader_static" | grep -qE ' T (vcd_obj_write_image|vcd_verify_source)$'; then
  echo "a static reader links the authoring or the verifier"; exit 1
fi

if [ "$media" = ON ]; then
  mpc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" libstrand-media; }
  # shellcheck disable=SC2046
  cc -o "$work/consumer_media" "$here/consumer_media.c" $(mpc --cflags --libs) \
    -Wl,-rpath,"$libdir"
  uses_shared "$work/consumer_media"
  grep -q "libstrand-media.so.0 => $libdir/libstrand-media.so.0" <<<"$(ldd "$work/consumer_media")" \
    || { echo "consumer_media does not load $libdir/libstrand-media.so.0"; exit 1; }
  "$work/consumer_media"
  # shellcheck disable=SC2046
  cc -o "$work/consumer_plan" "$here/consumer_plan.c" $(mpc --cflags --libs) \
    -Wl,-rpath,"$libdir"
  "$work/consumer_plan" "$here/../data/vcd_ntsc.mpg" "$work" >/dev/null \
    || { echo "consumer_plan could not plan and author a disc"; exit 1; }
  # The same from Python: the example script over the installed module.
  pydir=$(find "$prefix" -type d -path '*/dist-packages/strand' | head -1)
  if [ -n "$pydir" ]; then
    PYTHONPATH=$(dirname "$pydir") python3 "$here/../../python/examples/plan_and_author.py" \
      "$work/pydisc" "$here/../data/vcd_ntsc.mpg" >"$work/pydisc.out" 2>&1 \
      || { cat "$work/pydisc.out"; echo "plan_and_author.py could not plan and author a disc"; exit 1; }
    grep -q "pydisc.cue: VCD 2.0, track-1" "$work/pydisc.out" \
      || { cat "$work/pydisc.out"; echo "plan_and_author.py did not read its disc back"; exit 1; }
  fi
fi

# find_package(strand) where FFmpeg's and Cairo's development files are
# missing (shared: only libcdio's are needed), and with them, static.
for form in shared static; do
  use_static=OFF run=bare
  [ $form = static ] && use_static=ON run=
  $run cmake -S "$here/consumer" -B "$work/consumer_$form" -DCMAKE_PREFIX_PATH="$prefix" \
    -DSTRAND_USE_STATIC_LIBS=$use_static > "$work/configure_$form.log"
  cmake --build "$work/consumer_$form" > "$work/build_$form.log"
  for program in consumer consumer_cpp; do
    "uses_$form" "$work/consumer_$form/$program"
    no_media_libraries "$work/consumer_$form/$program"
    "$work/consumer_$form/$program" "$work/consumer_$form" "$here/../data/vcd_ntsc.mpg"
  done
  "uses_$form" "$work/consumer_$form/consumer_reader"
  no_media_libraries "$work/consumer_$form/consumer_reader"
  "$work/consumer_$form/consumer_reader" "$work/consumer_$form/disc.cue"
  if [ "$media" = ON ]; then
    cmake -S "$here/consumer" -B "$work/media_$form" -DCMAKE_PREFIX_PATH="$prefix" \
      -DSTRAND_USE_STATIC_LIBS=$use_static -DCONSUMER_MEDIA=ON > "$work/configure_media_$form.log"
    cmake --build "$work/media_$form" > "$work/build_media_$form.log"
    "uses_$form" "$work/media_$form/consumer_media"
    "$work/media_$form/consumer_media"
  fi
done
echo "installed copy: pkg-config and find_package builds ran, shared and static"
