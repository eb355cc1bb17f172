#!/usr/bin/env bash
# Every program of the toolkit answers -h/--help and -V/--version with exit
# 0 and its own name on standard output (and exit 1 when that output cannot
# be written, e.g. to a full disk), and the test programs keep their
# plain command line: no argument or two give no output and exit 1.
#   programs_help.sh PROGRAM...
set -uo pipefail
fail=0
for program in "$@"; do
  name=$(basename "$program")
  for option in -h --help -V --version; do
    out=$("$program" "$option" 2>&1)
    status=$?
    if [ $status -ne 0 ] || ! grep -q -- "$name" <<<"$out"; then
      echo "FAIL: $name $option: exit $status, output: ${out:0:200}"
      fail=1
    fi
  done
  if [ -w /dev/full ] && "$program" --help > /dev/full 2>/dev/null; then
    echo "FAIL: $name --help > /dev/full exits 0 (the text was not written)"
    fail=1
  fi
  if [ "$(("$program" --help) | head -1 | cut -c1-6)" != "Usage:" ]; then
    echo "FAIL: $name --help does not start with Usage:"
    fail=1
  fi
done
for program in "$@"; do
  case $(basename "$program") in
  mpeg-scandump|mpeg-apstable)
    for args in "" "a b"; do
      # shellcheck disable=SC2086
      out=$("$program" $args 2>&1)
      status=$?
      if [ $status -ne 1 ] || [ -n "$out" ]; then
        echo "FAIL: $(basename "$program") with arguments '$args': exit $status, output '$out'"
        fail=1
      fi
    done ;;
  esac
done
[ $fail = 0 ] && echo "every program answers --help and --version"
exit $fail
