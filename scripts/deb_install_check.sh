#!/usr/bin/env bash
# The .deb installed for real: cpack -G DEB of the release build (build/),
# apt-get install ./FILE.deb, then, from the installation, the programs on PATH
# (framemat converts a sample, mexrun lists it with a gateway of /usr/mex) and
# a consumer built against /usr with CMake and pkg-config
# (tests/consumer_test.py); then apt-get purge. scripts/test.sh runs it last.
# Needs root (skipped otherwise) and leaves alone a machine that has matsuite
# installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_install_check: skipped, installing a package system-wide needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' matsuite 2>/dev/null | grep -q "install ok installed"; then
  echo "deb_install_check: skipped, a matsuite package is installed already"
  exit 0
fi
work=$(mktemp -d)
trap 'apt-get purge -y -qq matsuite </dev/null >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cpack -G DEB -B "$work/package" --config build/CPackConfig.cmake >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
[ "$(command -v framemat)" = /usr/bin/framemat ]
framemat --version
matsuite --version
/usr/bin/python3 tools/make_frames.py "$work/f.bin"
(cd "$work" && framemat f.bin f.mat && mexrun brindlow f.mat >/dev/null && matsuite ls f.mat >/dev/null)
/usr/bin/python3 -c "import scipy.io, sys; assert 'framedata' in scipy.io.loadmat(sys.argv[1])" "$work/f.mat"
MATSUITE_CONSUMER_PREFIX=/usr MATSUITE_SOURCE="$PWD" MATSUITE_BIN=/usr/bin MATSUITE_LIB=/usr/lib \
  MATSUITE_MEX=/usr/mex /usr/bin/python3 tests/consumer_test.py
apt-get purge -y -qq matsuite </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
[ ! -e /usr/bin/framemat ] && [ ! -e /usr/lib/libmat.so.1 ]
echo "deb_install_check: the .deb installs, runs from PATH, builds consumers and is removed"
