#!/usr/bin/env bash
# Builds the hub and runs it headless on the bundled sample app with the real clock, showing the
# launch page's progress. Extra arguments go to `hubkit run` (default: stop at the play button).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ $# -eq 0 ]; then set -- --stop-at play-button; fi
exec build/hubkit run "$@"
