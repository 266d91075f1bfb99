#!/usr/bin/env bash
# Fuzzes every parser of outside input: builds the harnesses of fuzz/ with clang (ASan, UBSan,
# libFuzzer) into build-fuzz/, makes their seed corpora from the samples, and runs each harness
# for SECONDS (default 60), FUZZ_JOBS of them at a time (default 4).
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# The inputs of tests/fuzzcases/ are replayed first, each through the harness of its prefix.
# Fails when any harness finds a crash, a sanitizer report, a leak, a hang (one input running
# over 10 s) or an input that takes more than 2 GB; its reproducer is kept in
# build-fuzz/findings/HARNESS/ and the log in build-fuzz/logs/HARNESS.log. The corpora grown in
# build-fuzz/corpus/ are kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-4}"
# Every harness of fuzz/: each .cpp there but the shared support and the seed maker.
all=()
for source in fuzz/*.cpp; do
  name="$(basename "$source" .cpp)"
  [ "$name" = FuzzSupport ] || [ "$name" = MakeSeeds ] || all+=("$name")
done
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${all[@]}")

bash scripts/setup.sh
missing=()
for p in clang libfuzzer-14-dev libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "fuzz: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

out=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUBKIT_FUZZ=ON \
  -DHUBKIT_BUILD_TESTS=OFF -DHUBKIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" --parallel "$(nproc)"
ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/hubkit_fuzz_seeds" . "$out/sample/app" "$out/seeds" >/dev/null
mkdir -p "$out/logs"

run() {
  local name="$1"
  mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/seeds/$name"
  rm -f "$out/findings/$name"/*
  # Each harness gets a scratch folder of its own under TMPDIR, removed afterwards.
  local scratch
  scratch="$(mktemp -d)"
  local status=0
  TMPDIR="$scratch" "$out/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/findings/$name/" \
    "$out/corpus/$name" "$out/seeds/$name" >"$out/logs/$name.log" 2>&1 || status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$out/findings/$name")" ]; then
    echo "fuzz: $name FAILED (exit $status): $(grep -m1 -E '^==[0-9]+==|ERROR|Assertion|broken promise|timeout|out-of-memory' "$out/logs/$name.log" || true)"
    echo "      reproducer: $(ls "$out/findings/$name" | head -1), log: $out/logs/$name.log"
    return 1
  fi
  echo "fuzz: $name ok ($(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$out/logs/$name.log" | grep -oE '[0-9]+$' || echo '?') runs in ${seconds}s)"
}

failed=0
# The regression cases first, each run once under the sanitizers by the harness its name starts with.
for name in "${harnesses[@]}"; do
  cases=(tests/fuzzcases/"$name"_*)
  [ -e "${cases[0]}" ] || continue
  if ! "$out/fuzz/fuzz_$name" "${cases[@]}" >"$out/logs/$name-cases.log" 2>&1; then
    echo "fuzz: $name FAILED on a regression case; log: $out/logs/$name-cases.log"
    failed=1
  fi
done
# Each harness leaves its outcome in a file: a shell that runs many jobs may forget the status of
# one that ended long before it is waited for ("not a child of this shell").
for name in "${harnesses[@]}"; do
  rm -f "$out/logs/$name.status"
  ( status=0; run "$name" || status=$?; echo "$status" >"$out/logs/$name.status" ) &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait || true
for name in "${harnesses[@]}"; do
  if [ "$(cat "$out/logs/$name.status" 2>/dev/null)" != 0 ]; then
    [ -s "$out/logs/$name.status" ] || echo "fuzz: $name did not report how it ended; log: $out/logs/$name.log"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: faults found; see above" >&2
  exit 1
fi
echo "fuzz: every harness ran ${seconds}s without a finding"
