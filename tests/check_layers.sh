#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own or
# beside it. Layers, bottom up; each may include itself and those it names:
#   base <- engine <- sim, job <- shell <- pages, tools <- run
# Usage: check_layers.sh [SRC_DIR]   (default: the repository's src/)
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}

declare -A allowed=(
  [base]="base"
  [engine]="engine base"
  [sim]="sim engine base"
  [job]="job engine base"
  [shell]="shell engine base"
  [pages]="pages shell job engine base"
  [tools]="tools shell job engine base"
  [run]="run pages tools shell sim job engine base"
)

status=0
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"${rest#*:}")
    if [ -d "$src/$target" ] && [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "${file#$src/}:$line: layer '$layer' includes '$target'" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' "$src/$layer" --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "layers: every include looks down"
exit $status
