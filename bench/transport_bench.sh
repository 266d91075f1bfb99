#!/usr/bin/env bash
# The download transport's benchmarks against peer tools on one loopback nginx server:
#   - SingleStreamingWebRequest vs. curl, streaming a 256 MiB and a 1 GiB file to disk, medians of 3 rounds (target >= 0.9x curl's
#     throughput), with the peak memory of a 256 MiB and a 1 GiB download side by side (it must
#     not grow with the file);
#   - MultiWebrequest with 4 blocks vs. four `curl -r A-B` run together, each writing its range
#     into a part file of its own, then one concatenation, on the same 1 GiB file (target >= 1.0x),
#     and vs. aria2c -x4 -s4.
# The programs print their own "table:" lines (scripts/bench-table.sh collects them).
# Every figure is the median of alternating rounds. Installs nginx and aria2 with apt-get when
# missing (as root); skips what cannot be had, with a message. Needs about 2.5 GiB of free space
# in the temporary folder; removes everything it made.
#
#   bench/transport_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
for program in stream_download_bench multi_download_bench; do
    if [ ! -x "$BUILD/bench/$program" ]; then
        echo "$BUILD/bench/$program is missing: build first (scripts/build.sh)" >&2
        exit 1
    fi
done

source bench/lib/nginx.sh
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hubkit-transport-bench.XXXXXX")
cleanup() {
    nginx_stop
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/out"
# nginx's workers run as another user: they must be able to read the files.
chmod 755 "$WORK" "$WORK/www"

# Random bytes, so nothing along the way can take a shortcut over runs of zeros.
dd if=/dev/urandom of="$WORK/www/256m.bin" bs=1M count=256 status=none
dd if=/dev/urandom of="$WORK/www/1g.bin" bs=1M count=1024 status=none
# Written back before the first round, so that no round pays for the setup's 1.25 GiB.
sync

if ! nginx_start "$WORK/www"; then
    echo "transport benchmarks skipped: no nginx to serve the files"
    exit 0
fi

if ! command -v aria2c >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    (DEBIAN_FRONTEND=noninteractive apt-get install -y -qq aria2 || (apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq aria2)) >/dev/null 2>&1 || true
fi
command -v aria2c >/dev/null 2>&1 || echo "aria2c could not be installed; the ranged download runs without its peer"

echo "== streaming, 256 MiB (peak memory) =="
"$BUILD/bench/stream_download_bench" "$NGINX_URL/256m.bin" "$WORK/out" $((256 << 20)) 3
echo "== streaming, 1 GiB =="
"$BUILD/bench/stream_download_bench" "$NGINX_URL/1g.bin" "$WORK/out" $((1 << 30)) 3
echo "== ranged, 1 GiB in 4 blocks =="
"$BUILD/bench/multi_download_bench" "$NGINX_URL/1g.bin" "$WORK/out" $((1 << 30)) 5
