#!/usr/bin/env bash
# Builds HDF5 1.14.5 (Debian 13's source package) for the builds that need an
# HDF5 that Debian 12 does not ship, and prints the install prefix:
#   scripts/hdf5.sh mingw-i686   32-bit Windows DLL (MinGW-w64 cross build, configured
#                                with its test programs run under Wine), for the win32 preset
#   scripts/hdf5.sh native       x86-64 shared library, for the hdf5-1.14 preset
#   scripts/hdf5.sh fuzz         static x86-64 library (position-independent) built by clang
#                                with AddressSanitizer, UndefinedBehaviorSanitizer and
#                                libFuzzer's coverage, for the fuzz preset
#   scripts/hdf5.sh --where FLAVOUR   prints the prefix without building (CMake asks it)
# Each flavour is built once and kept outside the build trees, in
# ${XDG_CACHE_HOME:-$HOME/.cache}/matsuite/hdf5-1.14.5-FLAVOUR, where the
# presets look for it; a later run (and any checkout on the same machine) reuses
# it. The source package comes through apt-get source from a source list made in
# a temporary folder from this machine's own apt sources (their deb entries as
# deb-src entries of Debian 13), so nothing of the system's apt state changes.
# Only HDF5's C library is built (no tools, tests, C++, Fortran or high-level
# library), with deflate (zlib). The build's output goes to a log beside the
# prefix; the prefix appears only once it is complete.
set -euo pipefail
version=1.14.5
suite=trixie
where=false
if [ "${1:-}" = --where ]; then
  where=true
  shift
fi
flavour=${1:-}
case "$flavour" in
mingw-i686|native|fuzz) ;;
*) echo "usage: $0 [--where] mingw-i686|native|fuzz" >&2; exit 1 ;;
esac

cache=${XDG_CACHE_HOME:-$HOME/.cache}/matsuite
prefix=$cache/hdf5-$version-$flavour
log=$cache/hdf5-$version-$flavour.log
if $where; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
# One build at a time on this machine (several checkouts may ask at once).
exec 9>"$cache/hdf5.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
jobs=$(nproc)
work=$(mktemp -d "$cache/hdf5-build.XXXXXX")
wine_prefix=""
# Output goes to the log; a failure shows its end.
exec 3>&1 4>&2 >"$log" 2>&1 </dev/null
finish() {
  local status=$?
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix wineserver -k || true
  fi
  rm -rf "$work" "$prefix.partial"
  if [ "$status" -ne 0 ]; then
    echo "$0: building HDF5 $version ($flavour) failed; the end of its log ($log):" >&4
    tail -n 40 "$log" >&4
  fi
}
trap finish EXIT
start=$(date +%s)

# The source package, once for every flavour.
source_dir=$cache/hdf5-$version-source
if [ ! -f "$source_dir/CMakeLists.txt" ]; then
  apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/source"
  . /etc/os-release
  # deb822 files and one-line lists alike: the entries of this release's suites.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' -v codename="$VERSION_CODENAME" '$0 ~ "Suites:[^\n]*" codename' "$f"
  done | sed -e 's/^Types:.*/Types: deb-src/' -e "/^Suites:/s/$VERSION_CODENAME/$suite/g" \
    >"$apt_dir/deb-src.sources"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E "^deb[[:space:]].*[[:space:]]$VERSION_CODENAME(-[a-z]+)?[[:space:]]" "$f" || true
  done | sed -e 's/^deb[[:space:]]/deb-src /' -e "s/[[:space:]]$VERSION_CODENAME/ $suite/" \
    >"$apt_dir/deb-src.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/deb-src.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  mkdir -p "$apt_dir/parts" "$apt_dir/cache/archives/partial"
  [ -s "$apt_dir/deb-src.sources" ] && cp "$apt_dir/deb-src.sources" "$apt_dir/parts/"
  apt-get "${apt_opts[@]}" update
  (cd "$apt_dir/source" && apt-get "${apt_opts[@]}" source "hdf5")
  unpacked=$(find "$apt_dir/source" -mindepth 1 -maxdepth 1 -type d -name "hdf5-$version*")
  [ -n "$unpacked" ] && [ -f "$unpacked/CMakeLists.txt" ] || {
    echo "apt-get source hdf5 gave no HDF5 $version" >&2
    exit 1
  }
  rm -rf "$source_dir"
  mv "$unpacked" "$source_dir"
fi

common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.partial"
        -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF -DBUILD_TESTING=OFF -DHDF5_BUILD_EXAMPLES=OFF
        -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_HL_LIB=OFF
        -DHDF5_BUILD_JAVA=OFF -DHDF5_BUILD_DOC=OFF -DHDF5_ENABLE_Z_LIB_SUPPORT=ON
        -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ALLOW_EXTERNAL_SUPPORT=NO
        -DHDF5_ENABLE_THREADSAFE=OFF -DHDF5_NO_PACKAGES=ON -DHDF5_ENABLE_PLUGIN_SUPPORT=OFF)
build=$work/build
mkdir -p "$build"
case "$flavour" in
mingw-i686)
  triplet=i686-w64-mingw32
  # Configure runs its probe programs (the floating-point conversion checks)
  # under Wine, in a prefix of its own made here.
  wine_prefix=$work/wine
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  wine wineboot -i
  cat >"$work/wine-run" <<EOF
#!/bin/sh
WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' exec wine "\$@"
EOF
  chmod +x "$work/wine-run"
  cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $work/wine-run)
EOF
  flags=(-DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF
         -DONLY_SHARED_LIBS=ON -DZLIB_INCLUDE_DIR=/usr/$triplet/include
         -DZLIB_LIBRARY=/usr/$triplet/lib/libz.dll.a)
  ;;
native)
  flags=(-DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DONLY_SHARED_LIBS=ON)
  ;;
fuzz)
  # Position-independent, since it goes into libmat's shared library and the
  # helper program alike; frame pointers, so that the sanitizers' stacks name
  # HDF5's functions. UndefinedBehaviorSanitizer reports and goes on inside
  # HDF5 (it is not ours to mend), unlike in our own code.
  sanitize="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
  flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_SHARED_LIBS=OFF
         -DBUILD_STATIC_LIBS=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON
         -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo
         -DCMAKE_C_FLAGS_RELWITHDEBINFO="" -DHDF5_ENABLE_EMBEDDED_LIBINFO=OFF)
  ;;
esac
# HDF5's configure expects to run from inside its build folder.
(cd "$build" && cmake -G "Unix Makefiles" "${common[@]}" "${flags[@]}" "$source_dir")
cmake --build "$build" -j"$jobs"
rm -rf "$prefix.partial"
cmake --install "$build"
echo "$(($(date +%s) - start)) s on $jobs cores" >"$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
echo "HDF5 $version ($flavour) built in $(cat "$prefix/.complete")"
echo "$prefix" >&3
