#!/bin/sh
# The inspectors' benchmark: listing and header-only passes (matprobe, and
# brindlow through mexrun) against scipy.io.whosmat, matio's Mat_GetDir and
# Octave's whos -file; whole reads (plendrum through mexrun) against
# scipy.io.loadmat. On a ~500 MB file of 20 variables, uncompressed and
# compressed, and a Level 4 file of the 15 of them that Level 4 can hold.
#
#   bench/inspectors/run.sh [BUILD_DIR] [WORK_DIR] [FORM...]
#
# FORM (v6, v7, v4) runs only the named files' rows.
# BUILD_DIR defaults to build/ (the release preset); WORK_DIR (default
# $TMPDIR/matsuite-bench-inspectors) keeps the generated files between runs.
# Needs hyperfine, GNU time, a C compiler with libmatio-dev, octave-cli and
# Debian's /usr/bin/python3 with numpy and scipy.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/matsuite-bench-inspectors}
mkdir -p "$work"
if [ ! -f "$work/big_v6.mat" ] || [ ! -f "$work/big_v7.mat" ] || [ ! -f "$work/big_v4.mat" ]; then
    echo "generating the benchmark files in $work ..." >&2
    /usr/bin/python3 "$here/gen_big.py" "$work/big_v6.tmp.mat" "$work/big_v7.tmp.mat" \
        "$work/big_v4.tmp.mat"
    for form in v6 v7 v4; do mv "$work/big_$form.tmp.mat" "$work/big_$form.mat"; done
fi
cc -O2 -o "$work/matio_dir" "$here/matio_dir.c" -lmatio
shift $(($# < 2 ? $# : 2))
/usr/bin/python3 "$here/bench.py" "$work" "$build" "$@" | tee "$work/table.md"
