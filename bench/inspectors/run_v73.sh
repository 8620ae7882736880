#!/bin/sh
# The inspectors on a ~500 MB v7.3 file (gen_v73.py: h5py in MATLAB's layout,
# a 1x200,000 struct array and large numeric matrices): listing (matprobe's
# names and header-only pass; brindlow) against h5py's listing of the root
# group, matio's header-only pass on a small file (the struct array of 1,000
# elements alone: matio asks #refs# for its size per element), and the whole
# read (plendrum) against an h5py script that reads every variable and
# follows every reference. Medians from hyperfine, peak RSS from GNU time.
#
#   bench/inspectors/run_v73.sh [BUILD_DIR] [WORK_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/matsuite-bench-inspectors}
mkdir -p "$work"
big=$work/v73.mat
small=$work/v73_small.mat
if [ ! -f "$big" ]; then
    echo "generating $big ..." >&2
    /usr/bin/python3 "$here/gen_v73.py" "$big.tmp" && mv "$big.tmp" "$big"
fi
if [ ! -f "$small" ]; then
    /usr/bin/python3 "$here/gen_v73.py" "$small.tmp" --elements 1000 --struct-only && mv "$small.tmp" "$small"
fi
cc -O2 -o "$work/matio_info73" "$here/matio_info73.c" -lmatio
mexrun=$build/bin/mexrun
printf '%s\n' "$big" > "$work/name.txt"
cd "$work"
hyperfine -N --warmup 3 --runs 30 --export-markdown listing.md \
    -n "matprobe (names + headers)" "sh -c '$build/bin/matprobe < name.txt'" \
    -n "mexrun brindlow" "$mexrun brindlow $big" \
    -n "h5py: root group's names" "/usr/bin/python3 -c \"import h5py, sys; list(h5py.File(sys.argv[1], 'r'))\" $big"
hyperfine -N --runs 1 --export-markdown matio.md \
    -n "matio Mat_VarReadNextInfo (1,000 elements)" "$work/matio_info73 $small" \
    -n "matprobe (1,000 elements)" "sh -c 'echo $small | $build/bin/matprobe'"
hyperfine -N --runs 6 --export-markdown whole.md \
    -n "mexrun plendrum" "$mexrun plendrum $big"
hyperfine -N --runs 3 --export-markdown whole_h5py.md \
    -n "h5py: every variable and reference" "/usr/bin/python3 $here/h5py_read_all.py $big"
for cmd in "$mexrun brindlow $big" "$mexrun plendrum $big" "/usr/bin/python3 $here/h5py_read_all.py $big"; do
    /usr/bin/time -f "peak RSS %M KiB: $cmd" $cmd > /dev/null
done
