#!/usr/bin/env bash
# Regenerates the pictures kept in the tree from the current build of the sample app: the launch
# page's reference pictures of the renderer's test (tests/render/reference/, at 1920x1080 and
# 2400x1080) and the README's screenshots (docs/, at 1024x576 to keep them small). Run it after a
# change that is meant to change what the pages look like, look at the new pictures, and commit
# them; the test never rewrites them itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh hubkit_cli sampleapp
hubkit=build/hubkit
for screen in 1920x1080 2400x1080; do
    bash tests/render/launch-screenshot.sh "$hubkit" "$screen" "tests/render/reference/launch_$screen.png"
    echo "wrote tests/render/reference/launch_$screen.png"
done

# The README's pictures, each from a fresh data folder on the virtual clock.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
screen=1024x576
run() {
    local name=$1
    shift
    if ! output=$("$hubkit" run --data "$work/$name/data" --cache "$work/$name/cache" --clock virtual --screen "$screen" \
        --log-level error "$@" 2>&1); then
        echo "$output" >&2
        exit 1
    fi
}
# The launch page while the update runs (logo, bar and its label), and at its play button.
run progress --stop-at 1.2 --screenshot docs/launch-progress.png
bash tests/render/launch-screenshot.sh "$hubkit" "$screen" docs/launch-page.png
# The main page with its cards and the more-games button, a few seconds after play.
run main --press-play --stop-at 7 --screenshot docs/main-page.png
# The loading page shows for a fraction of a second between a press and the sub app's scene:
# frames every 0.1 s, and the one two before the scene opened.
run sub --press-play --click MainPage/Apps/Content/0/level1 --stop-at scene:Level1_Game \
    --screenshot docs/sub-app.png --screenshot-every 0.1 "$work/frames"
frames=("$work"/frames/frame-*.png)
cp "${frames[${#frames[@]} - 3]}" docs/loading-page.png
# The house interstitial: the main page's second ad, its video playing with the skip control.
run ad --press-play --stop-at 26 --screenshot docs/interstitial.png
echo "wrote docs/launch-progress.png, launch-page.png, main-page.png, loading-page.png, sub-app.png and interstitial.png"
