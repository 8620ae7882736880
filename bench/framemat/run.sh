#!/usr/bin/env bash
# Times framemat against the peer converters beside this script (peer_numpy.py,
# peer_octave.m) on three workloads made by tools/gen_frames.py (large, medium,
# small), side by side in one run, with cp of a file
# as large as framemat's output as the yardstick (framemat and cp take turns;
# both write new files, then both replace existing ones), and framemat reading
# the same data through a pipe (cat IN | framemat /dev/stdin OUT). Prints a Markdown
# table: median wall time and peak RSS (/usr/bin/time -v) per program, and
# checks every output with tools/check_frames_mat.py.
#
#   bench/framemat/run.sh [large] [medium] [small]        (default: all three)
#
# Environment:
#   FRAMEMAT_BENCH_DIR  scratch folder for the workloads and outputs (default /tmp);
#                       workloads are kept there and reused by later runs
#   FRAMEMAT            the converter (default build/bin/framemat of this tree)
#   RUNS                runs of framemat and cp (default 5)
#   PEER_RUNS           runs of each peer (default 3; on small, numpy and
#                       Octave run once: they need minutes there)
#   PEERS               peers to run (default "numpy octave"; empty for none)
#   HOLD_PAGE_REPORTING 1: on a virtual machine that hands freed memory back to its
#                       host at once (free page reporting, min_free_ms 0), hold that
#                       back for the run (needs root; the setting is restored on
#                       exit). Otherwise every program pays the host for each page
#                       it takes beyond what it has just freed, and cp, which needs
#                       half of framemat's fresh memory, pays the least.
set -euo pipefail

knob=/sys/module/page_reporting/parameters/min_free_ms
if [ "${HOLD_PAGE_REPORTING:-0}" = 1 ]; then
    [ -w "$knob" ] || { echo "HOLD_PAGE_REPORTING: $knob is not writable here" >&2; exit 2; }
    saved=$(cat "$knob")
    trap 'echo "$saved" >"$knob"' EXIT
    echo 300000 >"$knob"
    echo "free page reporting held back for this run (min_free_ms was $saved)" >&2
fi

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=${FRAMEMAT_BENCH_DIR:-/tmp}/framemat-bench
framemat=${FRAMEMAT:-$repo/build/bin/framemat}
gen=$repo/tools/gen_frames.py
checker=$repo/tools/check_frames_mat.py
runs=${RUNS:-5}
peer_runs=${PEER_RUNS:-3}
peers=${PEERS-numpy octave}
py=/usr/bin/python3
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(large medium small)

[ -x "$framemat" ] || { echo "no framemat at $framemat (build it, or set FRAMEMAT)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }
mkdir -p "$scratch"

generate() {
    local name=$1 in=$scratch/$1.bin exp=$scratch/$1.records.npz
    [ -f "$in" ] && [ -f "$exp" ] && return
    echo "generating $name ..." >&2
    case $name in
    large)  "$py" "$gen" "$in" --seed 11 --size 1073741824 --payload 16300:16468 \
                --odd-prob 0.02 --gap-prob 0.05 --payload-sync-prob 0.01 --expect "$exp" ;;
    medium) "$py" "$gen" "$in" --seed 13 --size 2e8 --payload 960:1088 \
                --odd-prob 0.02 --gap-prob 0.05 --payload-sync-prob 0.01 --expect "$exp" ;;
    small)  "$py" "$gen" "$in" --seed 12 --size 2e8 --payload 64 \
                --gap-prob 0.02 --gap-words 1:1 --payload-sync-prob 0.01 --expect "$exp" ;;
    *) echo "unknown workload $name" >&2; exit 2 ;;
    esac >/dev/null
}

# A series of timed runs keeps its wall times and peak RSS (KiB) in
# $scratch/SERIES.walls and $scratch/SERIES.rss.

# fresh SERIES...: empties the series.
fresh() {
    local series
    for series in "$@"; do : >"$scratch/$series.walls" && : >"$scratch/$series.rss"; done
}

# once SERIES CMD...: runs CMD once under GNU time and adds it to the series.
once() {
    local series=$scratch/$1 log=$scratch/time.log; shift
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$scratch/stderr.log" ||
        { echo "failed: $*" >&2; cat "$scratch/stderr.log" >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
        for (k = 1; k <= n; k++) s = s * 60 + t[k]; print s}' "$log" >>"$series.walls"
    awk -F': ' '/Maximum resident set size/ {print $2}' "$log" >>"$series.rss"
}

# summary SERIES: "median-seconds max-rss-MiB" of the series.
summary() {
    local series=$scratch/$1
    sort -g "$series.walls" | awk -v rss="$(sort -g "$series.rss" | tail -1)" '{v[NR] = $1}
        END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
             printf "%.2f %.0f\n", m, rss / 1024}'
}

# timed RUNS CMD...: runs CMD RUNS times; prints "median-seconds max-rss-MiB".
timed() {
    local n=$1 i; shift
    fresh timed
    for ((i = 0; i < n; i++)); do once timed "$@"; done
    summary timed
}

# check MAT EXPECTED DATA: the checker's verdict word (OK, FAIL).
check() {
    { "$py" "$checker" "$1" "$2" --data "$3" || true; } | head -1 | cut -d' ' -f1
}

echo "| workload | program | runs | median wall s | x cp | peak RSS MiB | output check |"
echo "|---|---|---|---|---|---|---|"
for name in "${workloads[@]}"; do
    generate "$name"
    in=$scratch/$name.bin exp=$scratch/$name.records.npz out=$scratch/$name.out.mat
    insize=$(stat -c %s "$in")
    cat "$in" >/dev/null     # warm the page cache for everyone alike

    # framemat and cp take turns, so both see the machine alike, each run
    # after a sync (no earlier output still being written out). Each writes
    # a new file, as cp does after its rm; then each replaces an existing one
    # (ext4 starts writing a file out when it replaces another, by rename as
    # framemat does or by truncation as cp does).
    "$framemat" "$in" "$out" >/dev/null
    fm_check=$(check "$out" "$exp" "$in")
    cp "$out" "$out.ref"
    fresh fm cp fmp fmr cpr
    for ((i = 0; i < runs; i++)); do
        sync; once fm sh -c 'rm -f "$2" && exec "$0" "$1" "$2"' "$framemat" "$in" "$out"
        sync; once cp sh -c 'rm -f "$2" && exec cp "$1" "$2"' sh "$out.ref" "$out.cp"
        sync; once fmp sh -c 'rm -f "$2" && cat "$1" | exec "$0" /dev/stdin "$2"' \
            "$framemat" "$in" "$out"
    done
    fmp_check=$(check "$out" "$exp" "$in")
    for ((i = 0; i < runs; i++)); do
        sync; once fmr "$framemat" "$in" "$out"
        sync; once cpr cp "$out.ref" "$out.cp"
    done
    read -r fm_wall fm_rss <<<"$(summary fm)"
    read -r cp_wall cp_rss <<<"$(summary cp)"
    read -r fmp_wall fmp_rss <<<"$(summary fmp)"
    read -r fmr_wall fmr_rss <<<"$(summary fmr)"
    read -r cpr_wall cpr_rss <<<"$(summary cpr)"
    rm -f "$out.cp" "$out.ref"
    outsize=$(stat -c %s "$out")
    rm -f "$out"
    ratio() { awk -v a="$1" -v b="${2:-$cp_wall}" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
    echo "| $name ($((insize / 1000000)) MB in, $((outsize / 1000000)) MB out) | framemat | $runs | $fm_wall | $(ratio "$fm_wall") | $fm_rss | $fm_check |"
    echo "| | cp of the output | $runs | $cp_wall | 1.00 | $cp_rss | |"
    echo "| | framemat through a pipe | $runs | $fmp_wall | $(ratio "$fmp_wall") | $fmp_rss | $fmp_check |"
    echo "| | framemat replacing its output | $runs | $fmr_wall | $(ratio "$fmr_wall" "$cpr_wall") x cp onto a file | $fmr_rss | |"
    echo "| | cp onto an existing file | $runs | $cpr_wall | 1.00 | $cpr_rss | |"

    for peer in $peers; do
        n=$peer_runs
        [ "$name" = small ] && n=1
        case $peer in
        numpy)  cmd=("$py" "$here/peer_numpy.py" "$in" "$out") ;;
        octave) cmd=(octave-cli --no-gui --no-history --norc "$here/peer_octave.m" "$in" "$out") ;;
        *) echo "unknown peer $peer" >&2; exit 2 ;;
        esac
        res=$(timed "$n" "${cmd[@]}"); read -r p_wall p_rss <<<"$res"
        p_check=$(check "$out" "$exp" "$in")
        rm -f "$out"
        echo "| | peer $peer | $n | $p_wall | $(ratio "$p_wall") | $p_rss | $p_check |"
    done
done
