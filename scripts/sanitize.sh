#!/usr/bin/env bash
# Builds and runs the whole test suite under AddressSanitizer with UBSan and
# under ThreadSanitizer, each in its own build folder (build-asan/,
# build-tsan/). Any sanitizer report fails the run. Installs what is missing.
#   bash scripts/sanitize.sh [address|thread]...   (default: both)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)

for kind in "${kinds[@]}"; do
  case $kind in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
    *) echo "sanitize.sh: unknown kind '$kind' (address or thread)" >&2; exit 2 ;;
  esac
  echo "=== Test suite under the $kind sanitizer ($dir)"
  PROBIX_BUILD_DIR="$top/$dir" PROBIX_BUILD_TYPE=RelWithDebInfo \
    PROBIX_CMAKE_ARGS="-DPROBIX_SANITIZE=$kind -DPROBIX_BUILD_BENCH=OFF" \
    bash "$top/scripts/build.sh"
  (
    cd "$top/$dir"
    # Reports end the process with a failure; Qt's own uninstrumented
    # threads are the only thing suppressed (tests/tsan.supp).
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 900
  )
done
