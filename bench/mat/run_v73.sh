#!/usr/bin/env bash
# The v7.3 writer's figures.
#   1. A 1-by-N struct array of five small fields (bench_v73_struct) at
#      N = 10,000 and 200,000 (RUNS runs each, the fastest kept), against the
#      peers on the same data at the sizes they finish in: h5py writing
#      MATLAB's layout directly, hdf5storage.savemat, matio (Mat_VarWrite).
#   2. (scale) The same records written element by element
#      (matPutStructBegin/Element/End), as framemat writes them, at
#      N = 10,000, 100,000, 1,000,000 and 3,000,000 (and 10,000,000 with
#      SCALE_MAX=10000000: about 19 GB of scratch): time per element, peak
#      RSS under GNU time and the file's bytes per element, so that the cost
#      per element can be compared across sizes.
#   3. framemat on a 6 GiB frame file (no option: framedata exceeds Level 5,
#      so the v7.3 form is written): wall time and peak RSS under GNU time,
#      frames_to_mat's split into reading and writing, and cp of the output.
#      Needs about 20 GiB free in the scratch folder; the big files are
#      deleted at the end.
#
#   bench/mat/run_v73.sh [struct|scale|big|all]
#
# Environment: BUILD (default build of this tree), SCRATCH (default /tmp),
# RUNS (default 3), GIB (default 6).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD:-$repo/build}
scratch=${SCRATCH:-/tmp}/v73-bench
runs=${RUNS:-3}
gib=${GIB:-6}
what=${1:-all}
py=/usr/bin/python3
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

best() {  # best N CMD...: the smallest us/element of N runs
  local n=$1 b=""
  shift
  for _ in $(seq "$n"); do
    v=$("$@" | sed -E 's/.*, ([0-9.]+) us\/element/\1/')
    b=$($py -c "print(min(float('$v'), float('${b:-inf}')))")
  done
  echo "$b"
}

if [ "$what" = struct ] || [ "$what" = all ]; then
  echo "| writer | N | us/element (best of $runs) |"
  echo "|---|---|---|"
  for n in 10000 200000; do
    echo "| libmat w7.3 | $n | $(best "$runs" "$build/bench/bench_v73_struct" $n "$scratch/s.mat") |"
  done
  for n in 2000 10000; do
    echo "| h5py (MATLAB's layout) | $n | $(best 1 $py "$here/v73_peers.py" h5py $n "$scratch/h.mat") |"
  done
  echo "| hdf5storage | 1000 | $(best 1 $py "$here/v73_peers.py" hdf5storage 1000 "$scratch/h.mat") |"
  if [ -x "$build/bench/bench_v73_matio" ]; then
    for n in 1000 2000 5000; do
      echo "| matio | $n | $(best 1 "$build/bench/bench_v73_matio" $n "$scratch/m.mat") |"
    done
  fi
fi

if [ "$what" = scale ] || [ "$what" = all ]; then
  echo "| N | us/element | total | peak RSS | file bytes/element |"
  echo "|---|---|---|---|---|"
  for n in 10000 100000 1000000 3000000 ${SCALE_MAX:+$SCALE_MAX}; do
    line=$(/usr/bin/time -f "rss %M" "$build/bench/bench_v73_struct" $n "$scratch/p.mat" w7.3 pieces 2>&1)
    us=$(echo "$line" | sed -nE 's/.*, ([0-9.]+) us\/element.*/\1/p')
    total=$(echo "$line" | sed -nE 's/.*total ([0-9.]+) s.*/\1/p')
    rss=$(echo "$line" | sed -nE 's/^rss ([0-9]+)$/\1/p')
    size=$(stat -c %s "$scratch/p.mat")
    echo "| $n | $us | $total s | $((rss / 1024)) MiB | $((size / n)) |"
    rm -f "$scratch/p.mat"
  done
fi

if [ "$what" = big ] || [ "$what" = all ]; then
  df -h "$scratch"
  $py "$here/v73_gen_frames.py" "$scratch/big.bin" "$gib"
  ls -l "$scratch/big.bin"
  sync
  /usr/bin/time -f "framemat: wall %e s, user %U s, system %S s, peak RSS %M KiB" \
    "$build/bin/framemat" "$scratch/big.bin" "$scratch/big.mat"
  head -c 19 "$scratch/big.mat"; echo
  ls -l "$scratch/big.mat"
  sync
  /usr/bin/time -f "cp of the output: %e s" cp "$scratch/big.mat" "$scratch/copy.mat"
  rm -f "$scratch/copy.mat" "$scratch/big.mat"
  sync
  "$build/bench/frames_to_mat" w7.3 "$scratch/big.bin" "$scratch/big.mat"
fi
