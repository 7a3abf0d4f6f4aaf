#!/usr/bin/env bash
# Configures and builds Probix into build/ (or $PROBIX_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PROBIX_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${PROBIX_BUILD_TYPE:-RelWithDebInfo} ${PROBIX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
