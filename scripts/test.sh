#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. The
# package check (ctest label "package") is left to CI, which runs it after
# the suite: `cd build && ctest -L package`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
build=${PROBIX_BUILD_DIR:-$top/build}
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" -LE package "$@"
