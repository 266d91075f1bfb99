#!/usr/bin/env bash
# Plays the video tests' streams (every common width, odd heights, a size that changes on the
# way, the fuzz cases) under valgrind's memcheck and fails on any read or write outside a block.
# libswscale's SIMD code is not instrumented by the address sanitizer, so this is the check that
# sees it write past a picture buffer.
#
#   scripts/valgrind-video.sh [GTEST_FILTER]
#
# Uninitialised values are not reported: the scaler reads the alignment padding of its rows,
# which nobody writes.
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-VideoDecoderTest.*:VideoPlayerTest.*:VideoCasesTest.*}"
if ! command -v valgrind >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi
bash scripts/build.sh hubkit_tests >/dev/null
log="build/valgrind-video.log"
tests="build/valgrind-video-tests.log"
if valgrind --error-exitcode=99 --undef-value-errors=no --leak-check=no --log-file="$log" \
    build/tests/hubkit_tests --gtest_filter="$filter" >"$tests" 2>&1; then
  echo "valgrind-video: $(grep -m1 -oE '[0-9]+ tests? from [0-9]+ test suites? ran' "$tests") with no invalid read or write"
else
  echo "valgrind-video: FAILED; see $log (valgrind) and $tests (the tests)" >&2
  grep -h -m5 -E 'Invalid (read|write)|Process terminating|FAILED' "$log" "$tests" >&2 || true
  exit 1
fi
