#!/usr/bin/env bash
# marlo's preview and report in a browser: Debian's chromium, headless,
# driven by puppeteer-core (Node) through the DevTools protocol.  The tests
# are unittests/preview/*.browser.js; scripts/bootstrap installs
# puppeteer-core from unittests/preview/package-lock.json into the build
# tree (build/preview-node).  Exit 77 (skipped), with the reason, where
# chromium, Node or puppeteer-core is missing.
#   browser.sh TEST.browser.js MARLO ORVALEN TENNICK DATA_DIR ARTIFACTS NODE_MODULES...
set -euo pipefail
test_file=$1 marlo=$2 orvalen=$3 tennick=$4 data=$5 artifacts=$6
shift 6

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium is not installed (scripts/bootstrap installs it): skipped"
  exit 77
fi
node=$(command -v node || command -v nodejs || true)
if [ -z "$node" ]; then
  echo "node is not installed (scripts/bootstrap installs it): skipped"
  exit 77
fi
modules=
for m in "$@"; do
  if [ -d "$m/puppeteer-core" ]; then
    modules=$m
    break
  fi
done
if [ -z "$modules" ]; then
  echo "puppeteer-core is not installed in $* (scripts/bootstrap installs it): skipped"
  exit 77
fi

mkdir -p "$artifacts"
export NODE_PATH=$modules CHROMIUM=$browser MARLO=$marlo ORVALEN=$orvalen TENNICK=$tennick
export TEST_DATA=$data ARTIFACTS=$(realpath "$artifacts")
exec "$node" --test --test-reporter=tap "$test_file"
