#!/usr/bin/env bash
# The names a library exports: every global the shared library's dynamic
# symbol table defines, and every strong global of the installed archive,
# carries a public prefix (STRAND_EXPORT_PREFIXES, e.g. "vcd_ vcdinfo_") or
# is one of the reference names given after the two files; the archive's
# other globals are its own names renamed under STRAND_PRIVATE_PREFIX, which
# the shared library never exports; both forms export the same public
# names; the archive holds one object per source file; and every function
# declared in the library's installed headers (STRAND_PUBLIC_HEADERS) is
# exported.
#   check_exports.sh libNAME.so dist/libNAME.a [NAME...]
set -euo pipefail
shared=$1 archive=$2
shift 2
extra=" $* "
read -r -a prefixes <<< "${STRAND_EXPORT_PREFIXES:-vcd_ vcdinfo_}"
private=${STRAND_PRIVATE_PREFIX:-strand_private_}

check() {  # check WHAT < names
  local what=$1 bad=0 name p ok
  while read -r name; do
    ok=0
    for p in "${prefixes[@]}"; do
      [[ $name == "$p"* ]] && ok=1
    done
    [[ $extra == *" $name "* ]] && ok=1
    if [ $ok = 0 ]; then
      echo "$what exports $name, which has no public prefix"
      bad=1
    fi
  done
  return $bad
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Defined, global, not weak (weak ones in the archive are the C++ runtime's
# inline and template copies, mangled, which every program may repeat).
nm -D --defined-only "$shared" | awk '$2 ~ /^[TDRB]$/ {print $3}' | sort -u > shared.names
nm -g --defined-only "$archive" | awk 'NF == 3 && $2 ~ /^[TDRB]$/ {print $3}' | sort -u > archive.all
grep -v "^$private" archive.all > archive.names || true
weak_c=$(nm -g --defined-only "$archive" | awk 'NF == 3 && $2 ~ /^[VWu]$/ && $3 !~ /^(_Z|DW\.ref\.)/ {print $3}')
status=0
check "$shared" < shared.names || status=1
check "$archive" < archive.names || status=1
if [ -n "$weak_c" ]; then
  echo "$archive exports weak C names: $weak_c"
  status=1
fi
if grep "^$private" shared.names; then
  echo "$shared exports the names above, which are its own"
  status=1
fi
if ! diff shared.names archive.names > names.diff; then
  echo "the shared library and the archive export different names:"
  cat names.diff
  status=1
fi
# One member per source file: a program links only the objects it uses.
members=$(ar t "$archive" | wc -l)
if [ "$members" -lt 2 ]; then
  echo "$archive holds $members object(s), not one per source file"
  status=1
fi
count=$(wc -l < shared.names)
if [ "$count" -lt "${STRAND_MIN_EXPORTS:-100}" ]; then
  echo "only $count names exported"
  status=1
fi
# The internal calls are not reachable.
for name in _vcd_salloc set_info_vcd vcdinf_visit_lot vcd_bitvec_read_bits; do
  if grep -qx "$name" shared.names archive.names; then
    echo "internal $name exported"
    status=1
  fi
done
# Every function the installed headers declare can be called: it is
# exported (a header that declared an internal call would give link errors
# to every program that used it).
if [ -n "${STRAND_PUBLIC_HEADERS:-}" ]; then
  # shellcheck disable=SC2086
  perl -0777 -ne 's{/\*.*?\*/}{ }gs; s{//[^\n]*}{}g;
    while (/^(?!typedef|static|inline|#|\s)[^;{}()#\n]*?[\s*]([A-Za-z_]\w*)\s*\(/mg) { print "$1\n" }' \
    $STRAND_PUBLIC_HEADERS | sort -u > declared.names
  if [ "$(wc -l < declared.names)" -lt "${STRAND_MIN_EXPORTS:-100}" ]; then
    echo "only $(wc -l < declared.names) functions found in $STRAND_PUBLIC_HEADERS"
    status=1
  fi
  for name in $(comm -23 declared.names shared.names); do
    echo "$name is declared in the installed headers but not exported"
    status=1
  done
fi
[ $status = 0 ] && echo "$count public names exported from $members objects, nothing else"
exit $status
