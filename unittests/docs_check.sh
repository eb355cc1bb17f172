#!/usr/bin/env bash
# The installed manual pages and bash completion: `man orvalen' finds and
# renders the page of every program, and the completion offers the
# programs' options and disc types.
#   docs_check.sh BUILD_DIR WORK_DIR
set -u
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
failures=0
fail () { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { echo "install failed"; exit 1; }

for program in orvalen marlo tennick disc-selftest mpeg-scandump mpeg-apstable; do
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || { fail "$program: no manual page installed"; continue; }
  found=$(MANPATH=$prefix/share/man man -w "$program" 2>&1)
  [ "$found" = "$page" ] || fail "$program: man -w gives '$found'"
  text=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>"$work/man.err" | col -b)
  [ -s "$work/man.err" ] && fail "$program: man complains: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$text" && grep -q "$program - " <<<"$text" || fail "$program: no NAME section"
done
# The description format's page.
format_page=$prefix/share/man/man5/videocd.xml.5
if [ -f "$format_page" ]; then
  text=$(MANWIDTH=80 man -l "$format_page" 2>"$work/man.err" | col -b)
  [ -s "$work/man.err" ] && fail "videocd.xml.5: man complains: $(cat "$work/man.err")"
  for element in videocd selection-list play-list end-list; do
    grep -q -- "$element" <<<"$text" || fail "videocd.xml.5 lacks $element"
  done
else
  fail "videocd.xml.5: not installed"
fi
# The generated pages carry every option of --help.
for program in orvalen marlo tennick; do
  text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null | col -b)
  for opt in $("$prefix/bin/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$opt" <<<"$text" || fail "$program.1 lacks $opt"
  done
done
man -l "$prefix/share/man/man1/orvalen.1" 2>/dev/null | col -b | grep -q "SEE ALSO" || fail "orvalen.1: no SEE ALSO"

# Completion, as bash runs it for a user.
for program in orvalen marlo tennick; do
  [ -f "$prefix/share/bash-completion/completions/$program" ] || fail "$program: no completion installed"
done
complete_words () { # LINE: the words offered for the last word of LINE
  PATH=$prefix/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _strand_complete "$1"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$prefix/share/bash-completion/completions/orvalen" "$@"
}
[ "$(complete_words orvalen --to)" = "--toc" ] || fail "orvalen --to: $(complete_words orvalen --to)"
complete_words orvalen --vol | grep -qx -- "--volume-label=" || fail "orvalen --vol: $(complete_words orvalen --vol)"
types=$(complete_words orvalen -t "" | tr '\n' ' ')
for t in svcd hqvcd; do
  grep -qw -- "$t" <<<"$types" || fail "orvalen -t offers '$types'"
done
grep -q vcd2 <<<"$types" || fail "orvalen -t offers no VCD 2.0: '$types'"
[ "$(complete_words orvalen --type=s)" = "svcd" ] || fail "orvalen --type=s: $(complete_words orvalen --type=s)"
complete_words tennick --no | grep -qx -- "--norip" || fail "tennick --no: $(complete_words tennick --no)"
complete_words marlo --j | grep -qx -- "--json" || fail "marlo --j: $(complete_words marlo --j)"
[ "$(complete_words orvalen --norm= | tr '\n' ' ')" = "ntsc pal " ] || fail "orvalen --norm=: $(complete_words orvalen --norm=)"
mkdir -p "$work/files" && touch "$work/files/a.mpg" "$work/files/b.txt" "$work/files/c.mkv"
[ "$(complete_words orvalen -t vcd2 "$work/files/" | tr '\n' ' ')" = "$work/files/a.mpg $work/files/c.mkv " ] ||
  fail "orvalen offers $(complete_words orvalen -t vcd2 "$work/files/") for files"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all manual page and completion checks passed"
