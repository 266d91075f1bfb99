#!/usr/bin/env bash
# The launch page as its reference pictures show it: the sample app's first run (a fresh data
# folder, so the built-in packages are extracted and the sample's tree updates it) on the virtual
# clock, pictured when the play button shows. The reference test and
# scripts/update-reference-images.sh both take their pictures through here.
# Usage: launch-screenshot.sh HUBKIT WxH OUT.png
set -euo pipefail
hubkit=$1
screen=$2
out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! output=$("$hubkit" run --data "$work/data" --cache "$work/cache" --clock virtual --stop-at play-button \
    --screen "$screen" --log-level error --screenshot "$out" 2>&1); then
    echo "$output" >&2
    exit 1
fi
