#!/usr/bin/env bash
# Measures a full build from clean (library, hubkit command, tests, benchmarks; RelWithDebInfo,
# warnings as errors) without ccache, in build-time/, and prints the CPU time it took: the sum
# over every compiler and linker process, which does not depend on the number of cores. JOBS=N
# sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
rm -rf build-time
export CCACHE_DISABLE=1
cmake -S . -B build-time -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUBKIT_WERROR=ON >/dev/null
TIMEFORMAT='%R %U %S'
times=$( { time cmake --build build-time --parallel "${JOBS:-$(nproc)}" >build-time/build.log 2>&1; } 2>&1 ) || {
    tail -n 30 build-time/build.log >&2
    exit 1
}
read -r wall user sys <<<"$times"
awk -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "build: %.1f CPU-minutes (user %.0f s, system %.0f s), %.1f minutes wall\n", (u + s) / 60, u, s, w / 60 }'
