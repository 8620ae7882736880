#!/bin/sh
# The header-only pass over v7.3 files of many variables against their
# listing: files of 1,000 to 1,000,000 scalar doubles (gen_v73_vars.py),
# each listed (brindlow's names) and passed over header by header
# (plendrumInfo on every variable, as matprobe does), through the test
# program mat_read_dump; wall time and peak RSS from GNU time, per variable.
#
#   bench/inspectors/run_v73_vars.sh [BUILD_DIR] [WORK_DIR] [COUNTS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/matsuite-bench-v73-vars}
shift 2 2>/dev/null || shift $#
counts=${*:-1000 10000 100000 1000000}
dump=$build/tests/mat_read_dump
mkdir -p "$work"
echo "| variables | listing | header pass | header pass per variable | header pass / listing | peak RSS (header pass) |"
echo "|---:|---:|---:|---:|---:|---:|"
for n in $counts; do
    f=$work/vars_$n.mat
    if [ ! -f "$f" ]; then
        /usr/bin/python3 "$here/gen_v73_vars.py" "$f.tmp" "$n" && mv "$f.tmp" "$f"
    fi
    /usr/bin/time -f "%e %M" -o "$work/list.t" "$dump" list "$f" > /dev/null
    /usr/bin/time -f "%e %M" -o "$work/info.t" "$dump" info "$f" > /dev/null
    read -r lt lm < "$work/list.t"
    read -r it im < "$work/info.t"
    /usr/bin/python3 - "$n" "$lt" "$it" "$im" <<'PY'
import sys
n, lt, it, im = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print("| %s | %.2f s | %.2f s | %.1f us | %.0fx | %d MiB |" % (
    format(n, ","), lt, it, it / n * 1e6, it / max(lt, 0.01), im // 1024))
PY
done
