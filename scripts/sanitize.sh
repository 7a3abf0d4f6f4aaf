#!/usr/bin/env bash
# The hardening check-up, run by CI after the test suite:
#   address  the whole suite under AddressSanitizer with UBSan, built with
#            clang into build-asan/, which also holds the fuzz targets
#   fuzz     each fuzz target briefly (build-asan/'s fuzzers)
#   thread   the whole suite under ThreadSanitizer (gcc, build-tsan/)
# Any sanitizer report fails the run, also one from a program a test starts
# or from a test that passed: reports are written to files
# (build-*/sanitizer-reports/) and their presence is the failure. Every part
# runs even when an earlier one failed; the run fails at the end.
# Installs what is missing.
#   bash scripts/sanitize.sh [address|fuzz|thread]...   (default: all three)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address fuzz thread)
fuzz_seconds=${PROBIX_FUZZ_SECONDS:-15}

# -O1 and line tables only: what the sanitizers' reports need, at a fraction
# of the build time of a full optimised, fully debuggable build.
configure_address() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DPROBIX_SANITIZE=address -DPROBIX_FUZZ=ON -DPROBIX_BUILD_BENCH=OFF >/dev/null
}
configure_thread() {
  cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DPROBIX_SANITIZE=thread -DPROBIX_BUILD_BENCH=OFF >/dev/null
}

# Runs the suite in build folder $1 with the sanitizer options set; fails on
# a failed test or on any report file.
run_suite() {
  local dir=$1 reports=$1/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  (
    cd "$dir"
    # Qt's own uninstrumented threads and the libraries' lifetime caches are
    # the only things suppressed (tests/tsan.supp, tests/lsan.supp); a
    # suppression used is no report, so its tally is not written.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:log_path=$reports/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
    export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp:log_path=$reports/tsan"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 900
  ) || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    echo "=== Sanitizer reports:"
    for f in "$reports"/*; do
      echo "--- $f"
      head -n 80 "$f"
    done
    status=1
  fi
  return $status
}

run_part() {
  case $1 in
    address)
      echo "=== Test suite under AddressSanitizer and UBSan (build-asan, clang)"
      # (set -e does not hold inside a function called as a condition)
      configure_address && cmake --build "$top/build-asan" -j "$(nproc)" && run_suite "$top/build-asan"
      ;;
    fuzz)
      echo "=== Fuzz targets, ${fuzz_seconds}s each (build-asan)"
      { [ -f "$top/build-asan/CMakeCache.txt" ] || configure_address; } &&
        PROBIX_FUZZ_BUILD_DIR="$top/build-asan" bash "$top/scripts/fuzz.sh" "$fuzz_seconds"
      ;;
    thread)
      echo "=== Test suite under ThreadSanitizer (build-tsan, gcc)"
      configure_thread && cmake --build "$top/build-tsan" -j "$(nproc)" && run_suite "$top/build-tsan"
      ;;
  esac
}

for kind in "${kinds[@]}"; do
  case $kind in
    address | fuzz | thread) ;;
    *) echo "sanitize.sh: unknown kind '$kind' (address, fuzz or thread)" >&2; exit 2 ;;
  esac
done
failed=()
for kind in "${kinds[@]}"; do
  SECONDS=0
  if run_part "$kind"; then
    echo "=== $kind: passed in ${SECONDS}s"
  else
    echo "=== $kind: FAILED after ${SECONDS}s"
    failed+=("$kind")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== Failed: ${failed[*]}"
  exit 1
fi
