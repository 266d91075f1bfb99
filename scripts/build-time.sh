#!/usr/bin/env bash
# Measures a full build from clean (library, hubkit command, tests, benchmarks; RelWithDebInfo,
# warnings as errors) without ccache, in build-time/, and prints the CPU time it took: the sum
# over every compiler and linker process (user and system), which does not depend on the number
# of cores. JOBS=N sets the parallelism (default: every core). The target is 9 CPU-minutes with
# g++ 12; the last line is the figure's row of the README's benchmark table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
rm -rf build-time
export CCACHE_DISABLE=1
cmake -S . -B build-time -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUBKIT_WERROR=ON >/dev/null
build() { cmake --build build-time --parallel "${JOBS:-$(nproc)}" >build-time/build.log 2>&1; }
# GNU time also reports the peak RSS of the largest compiler or linker process; bash's own
# keyword serves where it is not installed.
if [ -x /usr/bin/time ]; then
    /usr/bin/time -o build-time/time.txt -f '%e %U %S %M' bash -c "$(declare -f build); build" || {
        tail -n 30 build-time/build.log >&2
        exit 1
    }
    read -r wall user sys rss <build-time/time.txt
else
    TIMEFORMAT='%R %U %S'
    times=$( { time build; } 2>&1 ) || {
        tail -n 30 build-time/build.log >&2
        exit 1
    }
    read -r wall user sys <<<"$times"
    rss=""
fi
awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
    printf "build: %.1f CPU-minutes (user %.0f s, system %.0f s), %.1f minutes wall", (u + s) / 60, u, s, w / 60
    if (r != "") printf ", peak RSS %.0f MB (one compiler process)", r / 1024
    printf "\n"
    printf "table: build-time | full clean build, CPU-minutes | (none) | %.1f min | <= 9 min\n", (u + s) / 60 }'
