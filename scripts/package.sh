#!/usr/bin/env bash
# Installs what is missing, makes a Release build of the program and wraps it
# in a Debian package (CPack's DEB generator), then prints the package's path:
#
#   bash scripts/package.sh
#   sudo apt install ./build-release/probix_*.deb
#
# The build folder is build-release/ (or $PROBIX_BUILD_DIR): a Release tree of
# its own, so that build/ keeps the build type the suite is built with.
# Compiler and linker flags are Debian's (dpkg-buildflags, with all hardening),
# which also keep the source folder's path out of the program. Only what the
# package holds is built: no tests, no benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PROBIX_BUILD_DIR:-$top/build-release}
bash "$top/scripts/install-deps.sh"

# From the top of the tree: dpkg-buildflags maps the folder it is run in to
# "." in the program's file names.
cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Without -g: the package holds the program stripped, and debug information
# only makes the build slower.
flags() { dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /'; }
cppflags=$(flags CPPFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Release at Debian's optimisation level, -O2: GCC 12 at CMake's -O3 warns
# falsely inside libstdc++'s string concatenation (-Wrestrict, GCC bug 105651).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROBIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target probix probix_package_files

# cpack installs what is built (it builds nothing itself) and strips it.
# Only this run's package in the folder, so the printed path is the new one.
rm -f "$build"/probix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/probix_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: cpack made no probix_*.deb in $build" >&2
  exit 1
fi
echo "${debs[0]}"
