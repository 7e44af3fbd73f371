#!/usr/bin/env bash
# Runs every benchmark program of the optimised build, one after the other. Extra arguments go to each program
# (for example --benchmark_filter=Unlock). Benchmarks measure; a slow result never fails this script.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
found=0
for program in "$build"/bin/*_bench; do
  [ -x "$program" ] || continue
  found=1
  echo "bench: $(basename "$program")"
  "$program" "$@"
done
if [ "$found" -eq 0 ]; then
  echo "bench: no benchmark programs in $build/bin (is Google Benchmark installed?)"
  exit 1
fi
