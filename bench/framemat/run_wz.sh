#!/usr/bin/env bash
# Times the compressed MAT form ("wz") on framemat's large workload: framemat
# itself (the plain form, "w") and frames_to_mat wz (framemat's reading, then
# the compressed write) take turns (then framemat -v7, where framemat has it); scipy's savemat(..., do_compression=True)
# and Octave's save -v7 save the same struct, loaded from framemat's file, and
# only their saving is timed. Prints a Markdown table: median wall time, peak
# RSS, the write step alone, and the file sizes; checks that the compressed
# file holds what framemat's file holds.
#
#   bench/framemat/run_wz.sh [DATA]
#
# DATA defaults to the large workload that bench/framemat/run.sh makes
# ($FRAMEMAT_BENCH_DIR/framemat-bench/large.bin).
#
# Environment:
#   FRAMEMAT_BENCH_DIR  scratch folder (default /tmp)
#   BUILD               the release build (default build of this tree)
#   RUNS                runs of framemat and of frames_to_mat wz (default 5)
#   PEERS               peers to run (default "scipy octave"; empty for none)
#   LIBMAT_THREADS      passed on: the compressing threads (default the processors)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=${FRAMEMAT_BENCH_DIR:-/tmp}/framemat-bench
build=${BUILD:-$repo/build}
in=${1:-$scratch/large.bin}
runs=${RUNS:-5}
peers=${PEERS-scipy octave}
py=/usr/bin/python3
framemat=$build/bin/framemat
tomat=$build/bench/frames_to_mat

[ -x "$framemat" ] && [ -x "$tomat" ] || { echo "build the release preset first ($build)" >&2; exit 2; }
[ -f "$in" ] || { echo "no data file $in (bench/framemat/run.sh large makes it)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }
mkdir -p "$scratch"
w=$scratch/wz-bench.w.mat wz=$scratch/wz-bench.wz.mat log=$scratch/wz-bench.time

# once SERIES CMD...: runs CMD under GNU time, adding "wall rss-KiB" to SERIES
# and the program's own step times (frames_to_mat's stderr) to SERIES.steps.
once() {
    local series=$scratch/wz-bench.$1; shift
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$scratch/wz-bench.err" ||
        { echo "failed: $*" >&2; cat "$scratch/wz-bench.err" >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
        for (k = 1; k <= n; k++) s = s * 60 + t[k]; w = s}
        /Maximum resident set size/ {r = $2} END {print w, r}' "$log" >>"$series"
    grep '^read ' "$scratch/wz-bench.err" >>"$series.steps" || true
}

# median FILE COLUMN: the median of a column.
median() {
    awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR] = $1}
        END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
maxcol() { awk -v c="$2" 'BEGIN {m = 0} $c > m {m = $c} END {printf "%.0f", m / 1024}' "$1"; }

cat "$in" >/dev/null  # in the page cache for everyone alike
rm -f "$scratch"/wz-bench.fm* "$scratch"/wz-bench.z* "$scratch"/wz-bench.v7*
for ((i = 0; i < runs; i++)); do
    sync; once fm sh -c 'rm -f "$2" && exec "$0" "$1" "$2"' "$framemat" "$in" "$w"
    sync; once z sh -c 'rm -f "$3" && exec "$0" wz "$1" "$2"' "$tomat" "$in" "$wz" "$wz"
done
same=$("$py" "$here/peer_v7.py" same "$w" "$wz" && echo same || echo DIFFERENT)
# framemat's own -v7, where it has the option: the same write as frames_to_mat wz
v7=""
if "$framemat" --help 2>/dev/null | grep -q -- '-v7'; then
    for ((i = 0; i < runs; i++)); do
        sync; once v7 sh -c 'rm -f "$2" && exec "$0" -v7 "$1" "$2"' "$framemat" "$in" "$wz"
    done
    v7=$(median "$scratch/wz-bench.v7" 1)
fi

fm_wall=$(median "$scratch/wz-bench.fm" 1) z_wall=$(median "$scratch/wz-bench.z" 1)
z_write=$(median "$scratch/wz-bench.z.steps" 4)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1048576}'; }

echo "| program | runs | median wall s | x framemat | write step s | peak RSS MiB | file MiB | contents |"
echo "|---|---|---|---|---|---|---|---|"
echo "| framemat (\"w\") | $runs | $fm_wall | 1.00 | | $(maxcol "$scratch/wz-bench.fm" 2) | $(mib "$w") | |"
echo "| frames_to_mat wz | $runs | $z_wall | $(ratio "$z_wall" "$fm_wall") | $z_write | $(maxcol "$scratch/wz-bench.z" 2) | $(mib "$wz") | $same as framemat's |"
[ -z "$v7" ] || echo "| framemat -v7 | $runs | $v7 | $(ratio "$v7" "$fm_wall") | | $(maxcol "$scratch/wz-bench.v7" 2) | $(mib "$wz") | |"
for peer in $peers; do
    out=$scratch/wz-bench.$peer.mat
    rm -f "$out"; sync
    case $peer in
    scipy)  s=$("$py" "$here/peer_v7.py" scipy "$w" "$out") ;;
    octave) s=$(octave-cli --no-gui --no-history --norc --eval \
                "load('$w'); t = tic; save('-v7', '$out', 'framedata'); printf('%.3f\n', toc(t));" \
                2>/dev/null | tail -1) ;;
    *) echo "unknown peer $peer" >&2; exit 2 ;;
    esac
    echo "| $peer save, compressed | 1 | | | $s ($(ratio "$s" "$z_write") x wz's) | | $(mib "$out") ($(ratio "$(stat -c %s "$out")" "$(stat -c %s "$wz")") x wz's) | |"
    rm -f "$out"
done
rm -f "$w" "$wz"
