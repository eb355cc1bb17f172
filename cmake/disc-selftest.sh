#!/bin/sh
# disc-selftest runs marlo and tennick from ../frontends/ relative to the
# directory it runs in: in the installed copy that is test/ beside this file.
cd "$(dirname "$0")/test" && exec ./disc-selftest "$@"
