#!/usr/bin/env bash
# What the durable replacement costs: framemat on the large workload of run.sh,
# with libmat's flushes (the default) and without (LIBMAT_NO_FLUSH=1), taking
# turns, each run after a sync; first writing a new file, then replacing it.
# cp of the output into a new file is the yardstick. Prints each run's wall
# time, then the medians as a Markdown table.
#
#   bench/framemat/run_flush.sh [DATA]     (default: the large workload of run.sh)
#
# Environment: FRAMEMAT_BENCH_DIR (as run.sh), FRAMEMAT, RUNS (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=${FRAMEMAT_BENCH_DIR:-/tmp}/framemat-bench
framemat=${FRAMEMAT:-$repo/build/bin/framemat}
data=${1:-$scratch/large.bin}
runs=${RUNS:-5}
out=$scratch/flush-out.mat
[ -x "$framemat" ] || { echo "no framemat at $framemat (build it, or set FRAMEMAT)" >&2; exit 2; }
[ -f "$data" ] || { echo "no data file $data (bench/framemat/run.sh large makes it)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }

series() { echo "$scratch/flush-$1.walls"; }
for name in new-flushed new-unflushed replace-flushed replace-unflushed cp; do : >"$(series $name)"; done

# timed SERIES CMD...: one run of CMD, its wall time added to the series.
timed() {
    local name=$1
    shift
    sync
    { /usr/bin/time -f %e "$@" >/dev/null; } 2>>"$(series "$name")"
    echo "$name $(tail -n 1 "$(series "$name")")" >&2
}

for ((run = 0; run < runs; ++run)); do
    for flushes in flushed unflushed; do
        setting=()
        [ $flushes = unflushed ] && setting=(LIBMAT_NO_FLUSH=1)
        rm -f "$out"
        timed new-$flushes env "${setting[@]}" "$framemat" "$data" "$out"
        timed replace-$flushes env "${setting[@]}" "$framemat" "$data" "$out"
    done
    rm -f "$scratch/flush-cp.mat"
    timed cp cp "$out" "$scratch/flush-cp.mat"
done
rm -f "$out" "$scratch/flush-cp.mat"

median() { sort -n "$(series "$1")" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "| framemat | flushes | runs | median wall s |"
echo "|---|---|---|---|"
for task in new replace; do
    for flushes in flushed unflushed; do
        echo "| $task file | $([ $flushes = flushed ] && echo "made (default)" || echo "skipped (LIBMAT_NO_FLUSH=1)") | $runs | $(median $task-$flushes) |"
    done
done
echo "| cp of the output | | $runs | $(median cp) |"
