#!/usr/bin/env bash
# Makes the sample app and its content server's tree from samples/, with the hubkit command:
#   OUT/app  the sample app, with the content of samples/content built in (as the app ships)
#   OUT/www  the content server's tree: that content with the changes of samples/content-update,
#            published as version 1 of the debug channel (the sample's config.json)
# The main app's bundles are built from samples/sampleapp-bundles. With MODULE (the folder the
# build writes the sample's code module and its metadata images into, cmake/CodeModule.cmake),
# those files go into bytes.zip and everything is published signed with the key of OUT/key/
# (made on the first run, never part of the sources): every code file carries a trailer with its
# name and version, and every app's list gets a signed statement "<app>.txt.sig" beside it that
# names the digest and size of the list, its files, packages and package descriptions (in OUT/www
# and built into OUT/app alike). The app's "codeModulePublicKey" is that key's.
# Same input and key on the same day, same bytes (a statement's expiry counts from the day).
#   scripts/sample-content.sh HUBKIT OUT [MODULE]
set -euo pipefail
hubkit=$(realpath "$1")
out=$2
module=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$out/source" "$out/app" "$out/www" "$out/shipped-www" "$out/bundle-sources"
mkdir -p "$out/source"
cp -R "$root/samples/content" "$out/source/shipped"
# The bundles' font: DejaVu Sans where the system has it (scripts/setup.sh installs it), so the
# pages' labels can be read in screenshots; the checked-in placeholder (a box for every glyph)
# otherwise.
bundles="$root/samples/sampleapp-bundles"
system_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [[ -f $system_font ]]; then
    cp -R "$bundles" "$out/bundle-sources"
    cp "$system_font" "$out/bundle-sources/fonts/placeholder.ttf"
    bundles="$out/bundle-sources"
fi
"$hubkit" bundle "$bundles/mainapp.json" --out "$out/source/shipped/mainapp" >/dev/null
sign=()
if [[ -n $module ]]; then
    mkdir -p "$out/source/shipped/mainapp/bytes"
    cp "$module"/*.bytes "$out/source/shipped/mainapp/bytes/"
    [[ -f $out/key/module-signing.key ]] || "$hubkit" keygen --out "$out/key" >/dev/null
    sign=(--sign-key "$out/key/module-signing.key")
fi
cp -R "$out/source/shipped" "$out/source/served"
cp -R "$root/samples/content-update/." "$out/source/served/"
# The sample sub apps' bundles: level1 ships built in (and is served alike), tapstar is only on
# the content server, for the main page to install on demand.
for tree in shipped served; do
    "$hubkit" bundle "$bundles/level1.json" --out "$out/source/$tree/level1" >/dev/null
done
"$hubkit" bundle "$bundles/tapstar.json" --out "$out/source/served/tapstar" >/dev/null

cp -R "$root/samples/sampleapp" "$out/app"
if [[ -n $module ]]; then
    # The key goes in as the first of the settings; the key's base64 holds no "|" or "&".
    key=$(tr -d '\n' <"$out/key/module-signing.pub")
    sed -i "s|^\(  *\)\"settings\": {\$|&\n\1\1\"codeModulePublicKey\": \"$key\",|" "$out/app/app.json"
    grep -q "\"codeModulePublicKey\": \"$key\"" "$out/app/app.json" || {
        echo "sample-content.sh: cannot set codeModulePublicKey in $out/app/app.json" >&2
        exit 1
    }
fi
"$hubkit" publish --source "$out/source/shipped" --out "$out/shipped-www" --version 1 --channel test \
    --builtin-into "$out/app/StreamingAssets" --builtin-sub level1 "${sign[@]}" >/dev/null
"$hubkit" publish --source "$out/source/served" --out "$out/www" --version 1 --channel test "${sign[@]}" >/dev/null

# Files the content server holds beside the published versions (the remote configuration).
cp -R "$root/samples/server/." "$out/www/"
