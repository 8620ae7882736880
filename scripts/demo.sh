#!/usr/bin/env bash
# Installs what the build needs, builds, makes a sample frame data file, converts it
# with framemat and shows what the MAT file holds. On a terminal the programs'
# messages come in its encoding (the locale's); through a pipe they are GBK.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
mkdir -p build/sample
python3 tools/make_frames.py build/sample/frames.bin
status=0
build/bin/framemat build/sample/frames.bin build/sample/frames.mat || status=$?
echo "framemat: exit status $status"
[ "$status" -eq 0 ] || exit "$status"
echo build/sample/frames.mat | build/bin/matprobe
echo
build/bin/mexrun plendrum build/sample/frames.mat
