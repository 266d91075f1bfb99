#!/usr/bin/env bash
# Installs what the build lacks, then configures and builds into build/, with warnings as errors:
# everything, or only the targets named (scripts/build.sh hubkit_cli sampleapp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DHUBKIT_WERROR=ON >/dev/null
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake --build build --parallel "$(nproc)" "${targets[@]}"
