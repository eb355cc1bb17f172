#!/usr/bin/env bash
# marlo --html as a person sees it: Debian's chromium, headless, opens the
# report of a VCD 2.0 menu disc (unittests/data/marlo_menu.xml).  Every
# image loads, the console stays clean, the playback-control graph is
# there; a screenshot is kept in the build tree (ARTIFACTS/marlo_report.png)
# with the report beside it.
# Exit 77 (skipped) without chromium.
#   marlo_html_chromium.sh MARLO TENNICK DATA_DIR ARTIFACTS
set -euo pipefail
marlo=$1 tennick=$2 data=$(realpath "$3") artifacts=$4

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium is not installed (scripts/bootstrap installs it): skipped"
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
rm -rf "$artifacts/report"

"$tennick" -q --build "$data/marlo_menu.xml" -o "$work/menu" || fail "tennick could not build the menu disc"
"$marlo" --html="$artifacts/report" "$work/menu.cue" || fail "marlo --html failed"

chrome() {
  "$browser" --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions \
    --user-data-dir="$work/profile" --enable-logging=stderr --v=0 "$@"
}

# The report on its own: a screenshot, and what its console said.
chrome --window-size=1280,3000 --virtual-time-budget=5000 \
  --screenshot="$artifacts/marlo_report.png" "file://$artifacts/report/index.html" \
  >"$work/shot.out" 2>"$work/shot.log" || fail "chromium failed: $(tail -5 "$work/shot.log")"
[ -s "$artifacts/marlo_report.png" ] || fail "no screenshot"
if grep -E 'CONSOLE|Failed to load|Refused to' "$work/shot.log" >"$work/console"; then
  fail "console messages: $(cat "$work/console")"
fi

# Each image's load state, read by a test page around the report (the
# report itself has no scripts).
cat >"$artifacts/harness.html" <<'HTML'
<!DOCTYPE html><html><body>
<iframe id="report" src="report/index.html" width="1200" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var d = document.getElementById('report').contentDocument;
  var broken = [], images = d.images;
  for (var i = 0; i < images.length; i++)
    if (!images[i].complete || images[i].naturalWidth === 0)
      broken.push(images[i].getAttribute('src'));
  var out = document.createElement('pre');
  out.textContent = 'RESULT images=' + images.length + ' broken=' + broken.length +
    ' nodes=' + d.querySelectorAll('div.graph svg g.node').length +
    ' edges=' + d.querySelectorAll('div.graph svg g.edge').length + ' ' + broken.join(' ');
  document.body.appendChild(out);
});
</script></body></html>
HTML
chrome --allow-file-access-from-files --virtual-time-budget=5000 --dump-dom \
  "file://$artifacts/harness.html" >"$work/dom" 2>"$work/dom.log" || fail "chromium failed on the harness"
result=$(grep -o 'RESULT images=[0-9][^<]*' "$work/dom" || true)
echo "$result"
[[ $result =~ images=([0-9]+)\ broken=([0-9]+)\ nodes=([0-9]+)\ edges=([0-9]+) ]] || fail "no result: $(tail -5 "$work/dom.log")"
images=${BASH_REMATCH[1]} broken=${BASH_REMATCH[2]} nodes=${BASH_REMATCH[3]} edges=${BASH_REMATCH[4]}
# two thumbnails, the still, the menu picture
[ "$images" -ge 4 ] || fail "only $images images"
[ "$broken" -eq 0 ] || fail "$broken images did not load: $result"
# four lists and the items they play
[ "$nodes" -ge 4 ] || fail "graph with $nodes nodes"
[ "$edges" -ge 4 ] || fail "graph with $edges edges"
echo "marlo --html: $images images, graph of $nodes nodes; screenshot $artifacts/marlo_report.png"
