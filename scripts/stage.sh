#!/usr/bin/env bash
# Runs one stage of the test run and prints its wall and CPU time (CPU: the stage's own and its children's),
# so a slow stage shows in every run. Usage: scripts/stage.sh <name> <command> [args...]
set -uo pipefail
name="$1"
shift
start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
# times: the shell's own, then its children's, user and system, as "XmY.Zs".
tmp=$(mktemp)
times >"$tmp"
mapfile -t lines <"$tmp"
rm -f "$tmp"
seconds() { awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); printf "%.1f", p[1] * 60 + p[2] }'; }
read -r cu cs <<<"${lines[1]}"
cpu=$(awk -v u="$(seconds "$cu")" -v s="$(seconds "$cs")" 'BEGIN { printf "%.0f", u + s }')
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
echo "stage: $name took ${wall} s wall, ${cpu} s CPU ($(seconds "$cu") user, $(seconds "$cs") system) on $(nproc) cores, exit $status"
exit $status
