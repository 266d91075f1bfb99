#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leak checks included) and UndefinedBehaviorSanitizer
# into build-sanitize/ and runs the whole suite there through CTest. The first report stops its
# process with a stack trace; the tests that start the hubkit command start the sanitized one
# of the same tree, and the options below reach it through the environment. Too slow for CI on
# two cores; extra arguments go to ctest (scripts/sanitize.sh -R Download), JOBS=N sets the
# parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:print_summary=1"
export LSAN_OPTIONS="print_suppressions=0"

# -O1 keeps the traces readable and the run bearable; assertions stay on.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DHUBKIT_SANITIZE=address,undefined -DHUBKIT_WERROR=OFF -DHUBKIT_TEST_TIMEOUT=900 >/dev/null
cmake --build build-sanitize --parallel "${JOBS:-$(nproc)}"
run_tests() { ctest --test-dir build-sanitize --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 900 "$@"; }
if [ $# -gt 0 ]; then
    run_tests "$@"
    exit
fi
# The window tests go through SDL into the system's X11 and D-Bus libraries, which keep memory
# they never free (some of it from modules unloaded by then, which no suppression can name); so
# those tests run with every check but the leak check.
run_tests -E 'Window'
ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" run_tests -R 'Window'
