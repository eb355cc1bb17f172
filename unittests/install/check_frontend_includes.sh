#!/usr/bin/env bash
# The programs under frontends/ use the library through its public headers
# only: no file there includes a header of lib/ other than the public ones
# (by <strand/NAME> or by plain name), and no <strand/NAME> that is not
# public.  STRAND_INCLUDES_PENDING lists the uses still being removed, as
# "FILE:HEADER" words (FILE relative to FRONTENDS_DIR's parent).
#   check_frontend_includes.sh FRONTENDS_DIR LIB_DIR PUBLIC_HEADER...
set -euo pipefail
frontends=$1 lib=$2
shift 2
public=" $* "
status=0
internal=$(cd "$lib" && find . -name '*.h' -o -name '*.hpp' | xargs -n1 basename | sort -u)
while IFS=: read -r file line text; do
  name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<< "$text")
  base=${name#strand/}
  if [[ $name == strand/* ]]; then
    [[ $public == *" $base "* ]] && continue
  else
    grep -qx "$name" <<< "$internal" || continue
  fi
  rel=${file#"$(dirname "$frontends")"/}
  if [[ " ${STRAND_INCLUDES_PENDING:-} " == *" $rel:$name "* ]]; then
    echo "$rel:$line: includes $name (pending removal)"
    continue
  fi
  echo "$rel:$line: includes $name, which is not a public header of the library"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$frontends" \
           --include='*.c' --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.in')
# Nothing there links the internal interface either.
if grep -rn "strand_internal" "$frontends" --include=CMakeLists.txt; then
  echo "a front end links strand_internal (the library's internal headers)"
  status=1
fi
[ $status = 0 ] && echo "frontends/ includes public headers of the library only"
exit $status
