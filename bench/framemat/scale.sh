#!/usr/bin/env bash
# framemat at scale, in constant memory: peak RSS (/usr/bin/time -v) and wall
# time of framemat on a large capture of long records and on millions of short
# ones, from a file and through a pipe, in each form, with cp of framemat's
# output as the yardstick in the same run, and the capture twice through one
# pipe (past Level 5's limit: the switch to v7.3). Prints a Markdown table;
# every output is checked with tools/check_frames_mat.py where its records
# are known (the doubled capture: its form and element count).
#
#   bench/framemat/scale.sh [large] [small]        (default: both)
#
# Environment:
#   FRAMEMAT_BENCH_DIR  scratch folder (default /tmp); the workloads (3.6 GB and
#                       200 MB) are kept in framemat-scale/ there and reused;
#                       the outputs need about 12 GB more while the script runs
#   FRAMEMAT            the converter (default build/bin/framemat of this tree)
#   BASELINE            an earlier framemat to time beside it (-v7, -v7.3), if set
#   RUNS                runs of each timed row (default 3; the median is shown)
#   LIMIT               seconds a run may take (default 600; a row past it says so)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=${FRAMEMAT_BENCH_DIR:-/tmp}/framemat-scale
framemat=${FRAMEMAT:-$repo/build/bin/framemat}
baseline=${BASELINE:-}
gen=$repo/tools/gen_frames.py
checker=$repo/tools/check_frames_mat.py
runs=${RUNS:-3}
limit=${LIMIT:-600}
py=/usr/bin/python3
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(large small)

[ -x "$framemat" ] || { echo "no framemat at $framemat (build it, or set FRAMEMAT)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh bench)" >&2; exit 2; }
mkdir -p "$scratch"

generate() {
    local name=$1 in=$scratch/$1.bin exp=$scratch/$1.records.npz
    [ -f "$in" ] && [ -f "$exp" ] && return
    echo "generating $name ..." >&2
    case $name in
    large) "$py" "$gen" "$in" --seed 21 --size 3.6e9 --payload 16384 --expect "$exp" ;;
    small) "$py" "$gen" "$in" --seed 22 --records 2500000 --payload 64 --expect "$exp" ;;
    *) echo "unknown workload $name" >&2; exit 2 ;;
    esac >/dev/null
}

# once CMD...: runs CMD under GNU time after a sync; sets wall (s) and rss
# (MiB); a run stopped at LIMIT seconds sets wall to ">LIMIT".
once() {
    local log=$scratch/time.log rc=0
    sync
    /usr/bin/time -v -o "$log" timeout "$limit" "$@" >/dev/null 2>"$scratch/stderr.log" || rc=$?
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
        for (k = 1; k <= n; k++) s = s * 60 + t[k]; print s}' "$log")
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
    if [ "$rc" -eq 124 ]; then
        wall=">$limit"
    elif [ "$rc" -ne 0 ]; then
        echo "failed: $*" >&2; cat "$scratch/stderr.log" >&2; exit 1
    fi
}

# timed CMD...: RUNS runs of CMD; sets wall (the median) and rss (the largest).
timed() {
    local walls=() most=0 i
    for ((i = 0; i < runs; i++)); do
        once "$@"
        walls+=("$wall")
        [ "$rss" -gt "$most" ] && most=$rss
        [ "${wall#>}" != "$wall" ] && break  # past the limit: once is enough
    done
    rss=$most
    [ "${wall#>}" != "$wall" ] && return
    wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{v[NR] = $1}
        END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
}

# check MAT EXPECTED DATA: the form, and the checker's verdict (a v7.3 file,
# which the checker's scipy does not read: its element count against the
# records).
check() {
    local f
    f=$(form "$1")
    if [ "$f" = v7.3 ]; then
        echo "$f, $(elements "$1") of $("$py" -c "import numpy as np; print(len(np.load('$2')['offset']))") elements"
    else
        echo "$f, $({ "$py" "$checker" "$1" "$2" --data "$3" || true; } | head -1 | cut -d' ' -f1)"
    fi
}

elements() {
    "$py" -c "import h5py; print(h5py.File('$1', 'r')['framedata']['data'].shape[1])" 2>/dev/null ||
        echo "?"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

# form MAT: v6, v7 or v7.3, from the file's header.
form() {
    "$py" - "$1" <<'PY'
import struct, sys
head = open(sys.argv[1], "rb").read(520)
if head[512:520] == b"\x89HDF\r\n\x1a\n":
    print("v7.3")
else:
    print({14: "v6", 15: "v7"}.get(struct.unpack("<I", head[128:132])[0], "?"))
PY
}

echo "| workload | run | wall s | x cp | peak RSS MiB | budget MiB | form, check |"
echo "|---|---|---|---|---|---|---|"
for name in "${workloads[@]}"; do
    generate "$name"
    in=$scratch/$name.bin exp=$scratch/$name.records.npz out=$scratch/$name.out.mat
    records=$("$py" -c "import numpy as np; print(len(np.load('$exp')['offset']))" 2>/dev/null || echo 0)
    insize=$(stat -c %s "$in")
    cat "$in" >/dev/null  # the page cache warm for everyone alike
    label="$name ($((insize / 1000000)) MB, $records records)"
    if [ "$name" = large ]; then
        budget=96 budget7=192 budget73=128
    else
        budget=$(awk -v n="$records" 'BEGIN {printf "%.0f", 64 + 48 * n / 1048576}')
        budget7=$budget budget73=$budget
    fi

    # The default form against cp of its output, each writing a new file.
    "$framemat" "$in" "$out" && cp "$out" "$out.ref" && rm -f "$out"
    timed sh -c 'rm -f "$2" && exec "$0" "$1" "$2"' "$framemat" "$in" "$out"
    fm_wall=$wall fm_rss=$rss
    fm_check=$(check "$out" "$exp" "$in")
    rm -f "$out"
    timed env LIBMAT_NO_FLUSH=1 sh -c 'rm -f "$2" && exec "$0" "$1" "$2"' "$framemat" "$in" "$out"
    nf_wall=$wall nf_rss=$rss
    rm -f "$out"
    timed sh -c 'rm -f "$2" && exec cp "$1" "$2"' sh "$out.ref" "$out.cp"
    cp_wall=$wall
    timed sh -c 'rm -f "$2" && cp "$1" "$2" && exec sync "$2"' sh "$out.ref" "$out.cp"
    cps_wall=$wall
    rm -f "$out.cp" "$out.ref"
    echo "| $label | default form, from the file | $fm_wall | $(ratio "$fm_wall" "$cps_wall") x cp+sync | $fm_rss | $budget | $fm_check |"
    echo "| | the same without libmat's flushes (LIBMAT_NO_FLUSH=1) | $nf_wall | $(ratio "$nf_wall" "$cp_wall") | $nf_rss | $budget | |"
    echo "| | cp of that output | $cp_wall | 1.00 | | | |"
    echo "| | cp of that output, then sync of the copy | $cps_wall | | | | |"

    once sh -c 'rm -f "$2" && cat "$1" | exec "$0" /dev/stdin "$2"' "$framemat" "$in" "$out"
    echo "| | default form, through a pipe | $wall | | $rss | $budget | $(check "$out" "$exp" "$in") |"
    rm -f "$out"

    for opt in -v7 -v7.3; do
        b=$budget7
        [ "$opt" = -v7.3 ] && b=$budget73
        once sh -c 'rm -f "$3" && exec "$0" "$1" "$2" "$3"' "$framemat" "$opt" "$in" "$out"
        verdict="not finished"
        [ "${wall#>}" = "$wall" ] && verdict=$(check "$out" "$exp" "$in")
        echo "| | $opt, from the file | $wall | | $rss | $b | $verdict |"
        rm -f "$out"
        if [ -n "$baseline" ]; then
            once sh -c 'rm -f "$3" && exec "$0" "$1" "$2" "$3"' "$baseline" "$opt" "$in" "$out"
            verdict="not finished"
            [ "${wall#>}" = "$wall" ] && verdict=$(form "$out")
            echo "| | $opt, from the file, before (BASELINE) | $wall | | $rss | | $verdict |"
            rm -f "$out"
        fi
    done

    if [ "$name" = large ]; then
        # Twice the capture through one pipe: past Level 5's limit, so v7.3.
        once sh -c 'rm -f "$2" && cat "$1" "$1" | exec "$0" /dev/stdin "$2"' "$framemat" "$in" "$out"
        echo "| twice the large capture ($((2 * insize / 1000000)) MB) | default form, through a pipe | $wall | | $rss | 160 | $(form "$out"), $(elements "$out") of $((2 * records)) elements |"
        rm -f "$out"
    fi
done
