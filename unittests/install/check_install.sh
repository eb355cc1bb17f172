#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a small C program against
# the installed copy, once through pkg-config and once through
# find_package(strand).
#   check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 here=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

for h in logging.h stream.h vcd.h pbc.h mpeg.h files.h; do
  [ -f "$prefix/include/strand/$h" ] || { echo "public header $h not installed"; exit 1; }
done
for h in vcd_format.h byte_writer.h record_ptr.h list_iter.h vcd_obj.h info_private.h vcd_read.h salloc.h sector.h util.h; do
  [ ! -e "$prefix/include/strand/$h" ] || { echo "internal header $h installed"; exit 1; }
done
[ -n "$(find "$prefix" -name libstrand.a)" ] || { echo "libstrand.a not installed"; exit 1; }
for p in mpeg-scandump mpeg-apstable; do
  [ -x "$prefix/bin/$p" ] || { echo "program $p not installed"; exit 1; }
done

# Every installed header stands alone, in C.
for h in "$prefix"/include/strand/*.h; do
  echo "#include <strand/$(basename "$h")>" | cc -x c -fsyntax-only -I "$prefix/include" - \
    || { echo "installed header $(basename "$h") does not compile alone"; exit 1; }
done

pcdir=$(dirname "$(find "$prefix" -name libstrand.pc)")
# shellcheck disable=SC2046
cc -o "$work/consumer_pc" "$here/consumer.c" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs libstrand)
"$work/consumer_pc"

cmake -S "$here/consumer" -B "$work/consumer_build" -DCMAKE_PREFIX_PATH="$prefix" \
  > "$work/configure.log"
cmake --build "$work/consumer_build" > "$work/build.log"
"$work/consumer_build/consumer"
echo "installed copy: pkg-config and find_package builds ran"
