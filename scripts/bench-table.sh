#!/usr/bin/env bash
# Runs the benchmarks and rewrites the README's benchmark table from what they print.
#
#   scripts/bench-table.sh [--build DIR] [--results DIR] [--readme FILE] [NAME...]
#   scripts/bench-table.sh --from DIR [--readme FILE]
#
# Without names it runs every benchmark: each program of DIR/bench (default build/bench) that
# runs on its own, and each bench/*.sh; with names (md5_bench, transport_bench, ...) only those;
# the name build_time runs scripts/build-time.sh (a clean build: only when named).
# Each one's whole output is saved as RESULTS/NAME.txt (default bench-results/, which git
# ignores), behind a first line that records when and on what it ran. A benchmark that finds a
# peer missing says so and leaves that peer's lines out; one that cannot run at all is reported
# and skipped. Then every "table: ROW | WORK | PEER | FIGURE | GOAL" line of the saved outputs
# (of every saved benchmark, not only the ones run now) becomes one row of the table between the
# README's "<!-- bench-table:begin -->" and "<!-- bench-table:end -->" markers, in the order of
# the benchmarks' names and then of their lines. --from DIR only rebuilds the table from outputs
# saved before.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=build
RESULTS=bench-results
README=README.md
FROM=""
NAMES=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --results) RESULTS=$2; shift 2 ;;
    --readme) README=$2; shift 2 ;;
    --from) FROM=$2; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-table: unknown option $1" >&2; exit 2 ;;
    *) NAMES+=("${1%.sh}"); shift ;;
    esac
done

# Programs that take a server and a folder: bench/transport_bench.sh runs them.
DRIVEN="stream_download_bench multi_download_bench"

all_names() {
    for program in "$BUILD"/bench/*_bench; do
        [ -x "$program" ] || continue
        name=$(basename "$program")
        case " $DRIVEN " in *" $name "*) continue ;; esac
        echo "$name"
    done
    for script in bench/*_bench.sh; do
        [ -f "$script" ] && basename "$script" .sh
    done
}

run_one() {
    local name=$1 out="$RESULTS/$1.txt" command
    if [ "$name" = build_time ]; then
        command=(bash scripts/build-time.sh)
    elif [ -f "bench/$name.sh" ]; then
        command=(bash "bench/$name.sh" "$BUILD")
    elif [ -x "$BUILD/bench/$name" ]; then
        command=("$BUILD/bench/$name")
    else
        echo "bench-table: no benchmark $name (build it first: scripts/build.sh)" >&2
        return 1
    fi
    echo "== $name" >&2
    local started
    started=$(date -u '+%Y-%m-%d %H:%M UTC')
    {
        echo "# bench-table: $name, run $started on $(nproc) cores ($(getconf _NPROCESSORS_ONLN) online)"
        "${command[@]}" 2>&1
        echo "# bench-table: exit status $?"
    } | tee "$out.new" >&2
    mv "$out.new" "$out"
}

if [ -z "$FROM" ]; then
    mkdir -p "$RESULTS"
    [ ${#NAMES[@]} -gt 0 ] || mapfile -t NAMES < <(all_names)
    for name in "${NAMES[@]}"; do run_one "$name" || true; done
    FROM=$RESULTS
fi

if [ ! -d "$FROM" ]; then
    echo "bench-table: no saved outputs in $FROM" >&2
    exit 1
fi
python3 - "$FROM" "$README" <<'PYTHON'
import os, re, sys

folder, readme = sys.argv[1], sys.argv[2]
BEGIN, END = "<!-- bench-table:begin -->", "<!-- bench-table:end -->"
header = re.compile(r"^# bench-table: (\S+), run (.+) on (\d+) cores(?: \((\d+) online\))?$")
rows, runs, seen = [], [], set()
for file in sorted(os.listdir(folder)):
    if not file.endswith(".txt"):
        continue
    with open(os.path.join(folder, file), errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            match = header.match(line)
            if match:
                runs.append((match.group(2), match.group(3), match.group(4)))
                continue
            if not line.startswith("table:"):
                continue
            cells = [cell.strip() for cell in line[len("table:"):].split("|")]
            if len(cells) != 5 or not cells[0]:
                print("bench-table: %s: not a table line: %s" % (file, line), file=sys.stderr)
                continue
            if cells[0] in seen:
                print("bench-table: %s: row %s is there twice; the first is kept" % (file, cells[0]), file=sys.stderr)
                continue
            seen.add(cells[0])
            rows.append(cells)

def cell(text):
    return text.replace("|", "\\|")

dates = sorted(run[0] for run in runs)
cores = "/".join(str(n) for n in sorted({int(run[1]) for run in runs}))
online = sorted({int(run[2]) for run in runs if run[2]})
if online:
    cores += " cores (`nproc`; %s online)" % "/".join(map(str, online))
else:
    cores += " cores (`nproc`)"
when = dates[0] if len(dates) == 1 or dates[0] == dates[-1] else "%s to %s" % (dates[0], dates[-1])
table = [BEGIN, ""]
if runs:
    table.append("Run of %s on a machine with %s, by `scripts/bench-table.sh`; ratios are "
                 "peer time / ours unless the row says otherwise." % (when, cores))
    table.append("")
table.append("| Row | Work | Peer | Figure | Goal |")
table.append("|---|---|---|---|---|")
for row in rows:
    table.append("| " + " | ".join(cell(c) for c in row) + " |")
table += ["", END]

with open(readme) as f:
    text = f.read()
start, stop = text.find(BEGIN), text.find(END)
if start < 0 or stop < start:
    print("bench-table: %s has no %s ... %s markers" % (readme, BEGIN, END), file=sys.stderr)
    sys.exit(1)
text = text[:start] + "\n".join(table) + text[stop + len(END):]
with open(readme + ".new", "w") as f:
    f.write(text)
os.replace(readme + ".new", readme)
print("bench-table: %d rows from %d outputs into %s" % (len(rows), len(runs), readme), file=sys.stderr)
PYTHON
