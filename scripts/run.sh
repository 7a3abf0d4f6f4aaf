#!/usr/bin/env bash
# Installs what is missing, builds, and runs Probix on the built-in simulated
# engine. Extra arguments go to the program (see: probix --help).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" --target probix
exec "${PROBIX_BUILD_DIR:-$top/build}/probix" --engine sim "$@"
