#!/bin/sh
# The header-only pass over v7.3 files of many variables against their
# listing: files of 1,000 to 1,000,000 scalar doubles (gen_v73_vars.py),
# each listed (brindlow's names) and passed over header by header
# (plendrumInfo on every variable, as matprobe does), through the test
# program mat_read_dump (libmat, so through its helper program); then the
# same in process, through mat_v73_headers (the reader as the helper runs it,
# without the exchange with libmat); wall time and peak RSS from GNU time,
# per variable.
#
#   bench/inspectors/run_v73_vars.sh [BUILD_DIR] [WORK_DIR] [COUNTS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/matsuite-bench-v73-vars}
shift 2 2>/dev/null || shift $#
counts=${*:-1000 10000 100000 1000000}
mkdir -p "$work"
for n in $counts; do
    f=$work/vars_$n.mat
    if [ ! -f "$f" ]; then
        /usr/bin/python3 "$here/gen_v73_vars.py" "$f.tmp" "$n" > /dev/null && mv "$f.tmp" "$f"
    fi
done
# table PROGRAM TITLE: one row per count
table() {
    program=$1
    echo
    echo "$2"
    echo
    echo "| variables | listing | header pass | header pass per variable | header pass / listing | peak RSS (header pass) |"
    echo "|---:|---:|---:|---:|---:|---:|"
    for n in $counts; do
        f=$work/vars_$n.mat
        /usr/bin/time -f "%e %M" -o "$work/list.t" "$program" list "$f" > /dev/null
        /usr/bin/time -f "%e %M" -o "$work/info.t" "$program" info "$f" > /dev/null
        read -r lt lm < "$work/list.t"
        read -r it im < "$work/info.t"
        /usr/bin/python3 - "$n" "$lt" "$it" "$im" <<'PY'
import sys
n, lt, it, im = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print("| %s | %.2f s | %.2f s | %.1f us | %.1fx | %d MiB |" % (
    format(n, ","), lt, it, it / n * 1e6, it / max(lt, 0.01), im // 1024))
PY
    done
}
table "$build/tests/mat_read_dump" "Through libmat (mat_read_dump: the helper program reads the file):"
if [ -x "$build/tests/mat_v73_headers" ]; then
    table "$build/tests/mat_v73_headers" "In process (mat_v73_headers: the reader as the helper runs it):"
fi
