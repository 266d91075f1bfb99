#!/usr/bin/env bash
# Builds the hub and runs it headless on the sample app with the real clock, showing the launch
# page's progress. The build publishes the sample app and its content tree from samples/ into
# build/sample/; the run serves that tree on 127.0.0.1 for as long as it lasts: the first run
# extracts the built-in packages and fetches the server's changes, a later run finds nothing new.
# Extra arguments go to `hubkit run` (default: stop at the play button).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the hubkit command and the sample app (the sampleapp target publishes it): the run needs
# neither the tests nor the benchmarks.
bash scripts/build.sh hubkit_cli sampleapp
if [ $# -eq 0 ]; then set -- --stop-at play-button; fi
exec build/hubkit run "$@"
