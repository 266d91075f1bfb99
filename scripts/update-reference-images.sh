#!/usr/bin/env bash
# Regenerates the pictures kept in the tree from the current build of the sample app: the launch
# page's reference pictures of the renderer's test (tests/render/reference/, at 1920x1080 and
# 2400x1080) and the README's screenshots (docs/). Run it after a change that is meant to change
# what the pages look like, look at the new pictures, and commit them; the test never rewrites
# them itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh hubkit_cli sampleapp
hubkit=build/hubkit
for screen in 1920x1080 2400x1080; do
    bash tests/render/launch-screenshot.sh "$hubkit" "$screen" "tests/render/reference/launch_$screen.png"
    echo "wrote tests/render/reference/launch_$screen.png"
done

# The README's pictures: the launch page at its play button, and the main page with its list,
# a few seconds after play was pressed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash tests/render/launch-screenshot.sh "$hubkit" 1920x1080 docs/launch-page.png
if ! output=$("$hubkit" run --data "$work/data" --cache "$work/cache" --clock virtual --press-play --stop-at 7 \
    --log-level error --screenshot docs/main-page.png 2>&1); then
    echo "$output" >&2
    exit 1
fi
echo "wrote docs/launch-page.png and docs/main-page.png"
