#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and runs each for a short bounded time; fails on the first crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KV_FUZZ_SECONDS:-20}"
out="${1:-build}/fuzz"
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --parallel "$(nproc)"

pids=()
names=()
for harness in "$out"/*_fuzz; do
  name=$(basename "$harness")
  mkdir -p "$out/corpus/$name" "$out/artifacts/$name"
  "$harness" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/artifacts/$name/" "$out/corpus/$name" >"$out/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} clean for ${seconds}s"
  else
    echo "fuzz: ${names[$i]} FAILED; its log:"
    tail -n 40 "$out/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
