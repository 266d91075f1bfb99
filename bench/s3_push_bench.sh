#!/usr/bin/env bash
# hubkit push vs. `aws s3 sync` of the same published tree (2,000 files, about 300 MB: small loose
# files, a few of several MB and two of 80 MB that go in parts) to the same S3 API server, s3rver
# on 127.0.0.1. Rounds alternate between the two, each into a fresh prefix; the figure is the
# median time of each, and the ratio is the peer's time over ours (target >= 1.0). Then a
# re-push of the tree already there: no object may be uploaded, and its time is set against the
# first push's (target: a small fraction). Needs s3rver and the aws command
# (scripts/setup-s3-test.sh), about 2.5 GB of temporary space; removes everything it made.
#
#   bench/s3_push_bench.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROUNDS=${2:-3}
HUBKIT="$BUILD/hubkit"
[ -x "$HUBKIT" ] || { echo "$HUBKIT is missing: build first (scripts/build.sh)" >&2; exit 1; }
command -v s3rver >/dev/null 2>&1 || { echo "push benchmark skipped: no s3rver (scripts/setup-s3-test.sh)"; exit 0; }
command -v aws >/dev/null 2>&1 || { echo "push benchmark skipped: no aws command (scripts/setup-s3-test.sh)"; exit 0; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/hubkit-s3-push-bench.XXXXXX")
SERVER=""
cleanup() {
    [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# The tree, laid out as a version folder: 1,990 loose files of 16-84 KiB, 8 of 5 MB, 2 of 80 MB,
# and a list naming them. Random bytes, so nothing can take a shortcut over runs of zeros.
TREE="$WORK/tree"
python3 - "$TREE" <<'PY'
import hashlib, os, random, sys
root = os.path.join(sys.argv[1], "android/test/1")
rng = random.Random(7)
sizes = [rng.randint(16 << 10, 84 << 10) for _ in range(1990)] + [5 << 20] * 8 + [80 << 20] * 2
lines = []
for i, size in enumerate(sizes):
    rel = "mainappraw/%02d/file%04d.bin" % (i % 40, i)
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    lines.append("%s|%s\n" % (rel, hashlib.md5(data).hexdigest()))
with open(os.path.join(root, "mainapp.txt"), "w") as f:
    f.writelines(sorted(lines))
PY
echo "tree: $(find "$TREE" -type f | wc -l) files, $(du -sm "$TREE" | cut -f1) MB"

mkdir -p "$WORK/store"
s3rver -d "$WORK/store" -a 127.0.0.1 -p 0 --silent --configure-bucket bench > "$WORK/s3rver.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do grep -q "listening on" "$WORK/s3rver.log" 2>/dev/null && break; sleep 0.1; done
PORT=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$WORK/s3rver.log" | grep -o '[0-9]*$' || true)
[ -n "$PORT" ] || { echo "s3rver did not start: $(cat "$WORK/s3rver.log")" >&2; exit 1; }
ENDPOINT="http://127.0.0.1:$PORT"
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1

seconds() { python3 -c 'import sys,time; t=time.monotonic(); import subprocess; r=subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); print("%.3f" % (time.monotonic()-t)) if r.returncode == 0 else sys.exit("failed: " + " ".join(sys.argv[1:]))' "$@"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=()
peer=()
for round in $(seq "$ROUNDS"); do
    ours+=("$(seconds "$HUBKIT" push "$TREE" "s3://bench/ours$round" --endpoint "$ENDPOINT")")
    peer+=("$(seconds aws --endpoint-url "$ENDPOINT" s3 sync --only-show-errors "$TREE" "s3://bench/aws$round")")
    echo "round $round: hubkit push ${ours[-1]} s, aws s3 sync ${peer[-1]} s"
done
OURS=$(printf '%s\n' "${ours[@]}" | median)
PEER=$(printf '%s\n' "${peer[@]}" | median)
RATIO=$(python3 -c "print('%.2f' % ($PEER / $OURS))")
echo "push of the tree: hubkit push $OURS s, aws s3 sync $PEER s (medians of $ROUNDS), ratio aws/ours ${RATIO}x (target >= 1.0x)"
echo "table: s3-push-2001-files | hubkit push, 2,001 files / 301 MB | aws s3 sync | ${RATIO}x | >= 1.0x"

REPUSH_OUT=$("$HUBKIT" push "$TREE" s3://bench/ours1 --endpoint "$ENDPOINT")
REPUSH=$(seconds "$HUBKIT" push "$TREE" s3://bench/ours1 --endpoint "$ENDPOINT")
# aws s3 sync lists the destination with ListObjectsV2, which s3rver 3 fails past 1,000 keys, so
# its own re-sync may not be had here.
RESYNC=$(seconds aws --endpoint-url "$ENDPOINT" s3 sync --only-show-errors "$TREE" s3://bench/aws1 2>/dev/null | sed "s/$/ s/" || true)
[ -n "$RESYNC" ] || RESYNC="n/a, it failed"
echo "$REPUSH_OUT"
case "$REPUSH_OUT" in *": 0 uploaded, "*) ;; *) echo "the re-push uploaded objects" >&2; exit 1 ;; esac
SHARE=$(python3 -c "print('%.3f' % ($REPUSH / $OURS))")
echo "re-push with nothing changed: $REPUSH s, $SHARE of the first push (aws s3 sync again: $RESYNC)"
echo "table: s3-repush-unchanged | hubkit push again, nothing changed (ours / peer time) | the first push | ${SHARE}x | a small fraction"
