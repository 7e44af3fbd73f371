#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and runs each for a bounded time; fails when any harness finds a crash.
#
# Usage: scripts/fuzz.sh [--build-only] [build folder]   (harnesses are built in <build folder>/fuzz)
#   KV_FUZZ_SECONDS  time per harness (default 20; `make fuzz` runs longer)
#   KV_FUZZ_JOBS     harnesses run at once (default: all, so the short run takes KV_FUZZ_SECONDS in all)
#   KV_FUZZ_ONLY     a pattern: run only the harnesses whose name matches it
#
# A harness is fuzz/<name>_fuzz.cpp. Beside it, both optional:
#   fuzz/<name>_fuzz.options   libFuzzer flags, one "flag = value" a line, e.g. "max_len = 1024" or
#                              "dict = dict/json.dict" (a path relative to fuzz/); lines starting with "#" or
#                              "[" are skipped. A flag given there replaces the default below.
#   fuzz/corpus/<name>_fuzz/   seed inputs, read at every run and never written; what a run finds stays in the
#                              build folder's corpus and is read again by the next run there.
# A crash leaves its input in <build folder>/fuzz/artifacts/<name>_fuzz/ and the log's end is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KV_FUZZ_SECONDS:-20}"
jobs="${KV_FUZZ_JOBS:-1000}"
only="${KV_FUZZ_ONLY:-}"
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
out="${1:-build}/fuzz"
root="$PWD/fuzz"
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --parallel "$(nproc)"
[ "$build_only" -eq 1 ] && exit 0

# Defaults for a harness without its own options.
declare -A defaults=([max_len]=4096 [rss_limit_mb]=2048 [timeout]=30)

flags_of() {
  local name="$1" options="$root/$1.options" key value
  declare -A flags=()
  for key in "${!defaults[@]}"; do flags[$key]="${defaults[$key]}"; done
  if [ -f "$options" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      line="${line%%#*}"
      [[ "$line" =~ ^[[:space:]]*$ || "$line" =~ ^[[:space:]]*\[ ]] && continue
      key="$(echo "${line%%=*}" | tr -d '[:space:]')"
      value="$(echo "${line#*=}" | sed 's/^[[:space:]]*//;s/[[:space:]]*$//')"
      [ "$key" = dict ] && value="$root/$value"
      flags[$key]="$value"
    done <"$options"
  fi
  for key in "${!flags[@]}"; do printf -- '-%s=%s\n' "$key" "${flags[$key]}"; done
}

run_one() {
  local harness="$1" name
  name=$(basename "$harness")
  mkdir -p "$out/corpus/$name" "$out/artifacts/$name"
  local seeds=()
  [ -d "$root/corpus/$name" ] && seeds=("$root/corpus/$name")
  mapfile -t flags < <(flags_of "$name")
  "$harness" -max_total_time="$seconds" "${flags[@]}" -artifact_prefix="$out/artifacts/$name/" \
    "$out/corpus/$name" "${seeds[@]}" >"$out/$name.log" 2>&1
}

harnesses=()
for harness in "$out"/*_fuzz; do
  name=$(basename "$harness")
  [ -n "$only" ] && [[ ! "$name" =~ $only ]] && continue
  harnesses+=("$harness")
done

declare -A running=()
failed=0
finish_one() {
  local pid name
  wait -n -p pid "${!running[@]}" && status=0 || status=$?
  name="${running[$pid]}"
  unset "running[$pid]"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $name clean for ${seconds}s"
  else
    echo "fuzz: $name FAILED; its log:"
    tail -n 40 "$out/$name.log"
    failed=1
  fi
}
for harness in "${harnesses[@]}"; do
  while [ "${#running[@]}" -ge "$jobs" ]; do finish_one; done
  run_one "$harness" &
  running[$!]=$(basename "$harness")
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done
exit $failed
