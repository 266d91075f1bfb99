#!/usr/bin/env bash
# Makes the sample app and its content server's tree from samples/, with the hubkit command:
#   OUT/app  the sample app, with the content of samples/content built in (as the app ships)
#   OUT/www  the content server's tree: that content with the changes of samples/content-update,
#            published as version 1 of the debug channel (the sample's config.json)
# The main app's bundles are built from samples/sampleapp-bundles. Same input, same bytes.
#   scripts/sample-content.sh HUBKIT OUT
set -euo pipefail
hubkit=$(realpath "$1")
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$out/source" "$out/app" "$out/www" "$out/shipped-www"
mkdir -p "$out/source"
cp -R "$root/samples/content" "$out/source/shipped"
"$hubkit" bundle "$root/samples/sampleapp-bundles/mainapp.json" --out "$out/source/shipped/mainapp" >/dev/null
cp -R "$out/source/shipped" "$out/source/served"
cp -R "$root/samples/content-update/." "$out/source/served/"

cp -R "$root/samples/sampleapp" "$out/app"
"$hubkit" publish --source "$out/source/shipped" --out "$out/shipped-www" --version 1 --channel test \
    --builtin-into "$out/app/StreamingAssets" --builtin-sub level1 >/dev/null
"$hubkit" publish --source "$out/source/served" --out "$out/www" --version 1 --channel test >/dev/null

# Files the content server holds beside the published versions (the remote configuration).
cp -R "$root/samples/server/." "$out/www/"
