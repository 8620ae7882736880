#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: the release
# build (with the Octave gateways), the bounded fuzz runs in the fuzz build
# (clang, instrumented libraries), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, and the ThreadSanitizer build for the
# threaded code, the tests of v7.3 files on HDF5 1.14 (the default builds use
# Debian 12's HDF5 1.10), then the 32-bit Windows build (MinGW-w64) and its
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# HDF5 1.14.5 from Debian 13's source package, built once per machine and
# kept (scripts/hdf5.sh): natively for the hdf5-1.14 build, cross-built for
# the Windows build, instrumented (clang, sanitizers, the fuzzer's coverage)
# for the fuzz build.
scripts/hdf5.sh native
scripts/hdf5.sh mingw-i686
scripts/hdf5.sh fuzz

cmake --preset release
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"
# The .deb of the release build installed with apt-get, run and removed (as root).
scripts/deb_install_check.sh

# The libFuzzer targets, each run for a bounded time over its seeds.
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"

cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j"$jobs"
ctest --preset asan-ubsan -j"$jobs"

cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" -L threads

cmake --preset hdf5-1.14
cmake --build --preset hdf5-1.14 -j"$jobs"
ctest --preset hdf5-1.14 -j"$jobs"

# Windows: Wine's server and helpers are started once, before ctest, with
# their output away from its pipes (build-win32/wine/run --start), and stopped
# at the end.
cmake --preset win32
cmake --build --preset win32 -j"$jobs"
build-win32/wine/run --start
trap 'build-win32/wine/run --stop' EXIT
ctest --preset win32 -j"$jobs"
