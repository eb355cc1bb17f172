# Sourced by the whole-program checks: PROGRAM DATA_DIR from the command
# line, a scratch directory removed at exit, and failures counted.
set -u
program=$(realpath "$1")
data=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail () {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the check: status 1 after any failure.
finish () {
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
  echo "all $1 checks passed"
}
