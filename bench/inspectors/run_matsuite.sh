#!/bin/sh
# matsuite ls against matprobe on the inspectors' v7.3 file (gen_v73.py, the
# file of run_v73.sh) and, when run.sh has made them, its Level 5 and Level 4
# files: both read the names and each variable's header only, so they should
# cost the same. Medians from hyperfine (whole processes), peak RSS from GNU
# time.
#
#   bench/inspectors/run_matsuite.sh [BUILD_DIR] [WORK_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/matsuite-bench-inspectors}
mkdir -p "$work"
big=$work/v73.mat
if [ ! -f "$big" ]; then
    echo "generating $big ..." >&2
    /usr/bin/python3 "$here/gen_v73.py" "$big.tmp" && mv "$big.tmp" "$big"
fi
cd "$work"
for file in "$big" "$work"/big_v6.mat "$work"/big_v7.mat "$work"/big_v4.mat; do
    [ -f "$file" ] || continue
    name=$(basename "$file" .mat)
    printf '%s\n' "$file" > "name_$name.txt"
    hyperfine -N --warmup 3 --runs 30 --export-markdown "matsuite_ls_$name.md" \
        -n "matprobe (names + headers)" "sh -c '$build/bin/matprobe < name_$name.txt'" \
        -n "matsuite ls" "$build/bin/matsuite ls $file" \
        -n "matsuite ls --json" "$build/bin/matsuite ls --json $file"
    for cmd in "$build/bin/matsuite ls $file" "$build/bin/matsuite ls --json $file"; do
        /usr/bin/time -f "peak RSS %M KiB: $cmd" $cmd > /dev/null
    done
done
