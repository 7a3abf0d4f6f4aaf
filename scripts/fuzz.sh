#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for the
# given number of seconds (default 20) on a copy of its seed corpus.
# Findings (crash-*, leak-*, timeout-* files) are left in build-fuzz/findings/;
# the script exits non-zero when any target found something.
# PROBIX_FUZZ_BUILD_DIR names another build folder already configured with
# the fuzz targets (scripts/sanitize.sh uses its build-asan).
#
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PROBIX_FUZZ_BUILD_DIR:-$root/build-fuzz}"

bash "$root/scripts/install-deps.sh"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ -z "${PROBIX_FUZZ_BUILD_DIR:-}" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPROBIX_FUZZ=ON "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target probix_fuzzers

targets=(script_line script_run hex_dump mpc natural_order eeprom_text bmp tiff sim_config recording print_bar_layout
  nozzle_scan engine_host engine_link)
mkdir -p "$build/findings"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  cp -n "$root/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$build/findings" && QT_QPA_PLATFORM=offscreen "$build/fuzz/fuzz_$t" -max_total_time="$seconds" \
          -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus" 2>"$build/findings/fuzz_$t.log"); then
    failed+=("$t")
    tail -n 30 "$build/findings/fuzz_$t.log"
  fi
  grep -E "^stat::number_of_executed_units" "$build/findings/fuzz_$t.log" | sed "s/^/  fuzz_$t /" || true
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "No findings."
