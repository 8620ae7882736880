#!/usr/bin/env bash
# Installs what the build needs, builds, makes a sample frame data file, converts it
# with framemat and shows what the MAT file holds. The programs print GBK; the
# output is shown through iconv for a UTF-8 console.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
mkdir -p build/sample
python3 tools/make_frames.py build/sample/frames.bin
status=0
build/bin/framemat build/sample/frames.bin build/sample/frames.mat | iconv -f GBK -t UTF-8 || status=$?
echo "framemat: exit status $status"
[ "$status" -eq 0 ] || exit "$status"
echo build/sample/frames.mat | build/bin/matprobe | iconv -f GBK -t UTF-8
echo
build/bin/mexrun plendrum build/sample/frames.mat | iconv -f GBK -t UTF-8
