#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   scripts/deps.sh build   what building and the demo need
#   scripts/deps.sh test    that, plus what the tests need (Octave, scipy, socat, ...)
#                           and the Windows build's (MinGW-w64, Wine with its 32-bit part),
#                           and what scripts/hdf5.sh needs to build HDF5 1.14.5 (dpkg-dev)
#   scripts/deps.sh bench   that, plus what the benchmarks need (Google Benchmark, hyperfine)
set -euo pipefail
what=${1:-build}

build_pkgs=(cmake g++ make pkg-config zlib1g-dev libhdf5-dev libgtest-dev libgmock-dev python3)
test_pkgs=(python3-numpy python3-scipy
           octave liboctave-dev socat matio-tools libmatio-dev clang libclang-rt-14-dev time
           python3-h5py python3-hdf5storage dpkg-dev file strace)
# The 32-bit Windows build (the win32 preset) and Wine to test it.
win32_pkgs=(g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine64 wine32:i386 locales)

pkgs=("${build_pkgs[@]}")
[ "$what" = test ] || [ "$what" = bench ] && pkgs+=("${test_pkgs[@]}" "${win32_pkgs[@]}")
[ "$what" = bench ] && pkgs+=(libbenchmark-dev hyperfine)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
