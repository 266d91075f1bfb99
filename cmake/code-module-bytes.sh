#!/usr/bin/env bash
# Makes the files of a built code module (cmake/CodeModule.cmake):
#   OUT/NAME.bytes   the module itself
#   OUT/IMAGE.bytes  per image, the manifest of the symbols the module takes from its libraries
#                    (format: services/codeloader/SymbolManifest.h)
#   code-module-bytes.sh [--loose] MODULE OUT NAME IMAGE=GLOB[,GLOB...]...
# Each library the module needs (its DT_NEEDED entries, found as the dynamic loader finds them)
# must match one image's globs; every undefined strong symbol must be defined by one of them.
# With --loose (instrumented builds) libraries and symbols no image covers are left out.
set -euo pipefail
loose=0
if [[ $1 == --loose ]]; then
    loose=1
    shift
fi
module=$1
out=$2
name=$3
shift 3
export LC_ALL=C

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# soname -> image
declare -A imageOf
images=()
needed=$(readelf -d --wide "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for entry in "$@"; do images+=("${entry%%=*}"); done
for soname in $needed; do
    for entry in "$@"; do
        IFS=, read -r -a globs <<<"${entry#*=}"
        for glob in "${globs[@]}"; do
            # shellcheck disable=SC2053
            if [[ $soname == $glob ]]; then imageOf[$soname]=${entry%%=*}; break 2; fi
        done
    done
    if [[ -z ${imageOf[$soname]:-} && $loose == 0 ]]; then
        echo "code-module-bytes.sh: $module needs $soname, which no metadata image covers" >&2
        exit 1
    fi
done

# symbol (without version) -> library that defines it, in the order the loader searches them.
ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3} $1 ~ /^\// {print $1, $1}' >"$work/paths"
: >"$work/defined"
for soname in $needed; do
    [[ -n ${imageOf[$soname]:-} ]] || continue
    path=$(awk -v s="$soname" '$1 == s || $1 ~ ("/" s "$") {print $2; exit}' "$work/paths")
    if [[ -z $path ]]; then
        echo "code-module-bytes.sh: cannot find $soname for $module" >&2
        exit 1
    fi
    nm -D --defined-only "$path" | awk -v lib="$soname" 'NF >= 3 {sym = $3; sub(/@.*/, "", sym); print sym, lib}' >>"$work/defined"
done

nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sort -u >"$work/undefined"
for entry in "$@"; do
    image=${entry%%=*}
    printf 'hubkit-symbol-manifest 1\nimage %s\n' "$image" >"$work/$image.manifest"
done
awk -v work="$work" -v loose="$loose" -v imagemap="$(for s in "${!imageOf[@]}"; do printf '%s=%s;' "$s" "${imageOf[$s]}"; done)" '
    BEGIN {
        n = split(imagemap, pairs, ";")
        for (i = 1; i <= n; i++) if (pairs[i] != "") { split(pairs[i], kv, "="); image[kv[1]] = kv[2] }
    }
    FNR == NR { if (!($1 in lib)) lib[$1] = $2; next }
    {
        sym = $1; base = sym; sub(/@.*/, "", base)
        if (!(base in lib)) {
            if (loose) next
            print "code-module-bytes.sh: no library defines " sym > "/dev/stderr"; bad = 1; next
        }
        print sym, lib[base] >> (work "/" image[lib[base]] ".manifest")
    }
    END { exit bad }
' "$work/defined" "$work/undefined"

cp "$module" "$out/$name.bytes.tmp"
mv "$out/$name.bytes.tmp" "$out/$name.bytes"
for image in "${images[@]}"; do
    mv "$work/$image.manifest" "$out/$image.bytes"
done
