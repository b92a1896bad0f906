#!/usr/bin/env bash
# Throughput of `orvo-calib batch` on simulated modules: modules per minute
# with 1, 2, 4 and all workers, each setting run REPEATS times in turn (the
# settings interleaved, so that a change in machine load hits all of them),
# reported as medians with the speed-up against one worker. The machine's
# load average is printed before and after: on a shared machine the figures
# move with what else runs.
#
#   bench/batch_throughput.sh                 # 45 modules, 3 repeats
#   MODULES=48 REPEATS=5 bench/batch_throughput.sh
set -euo pipefail
cd "$(dirname "$0")/.."
TOOL=${TOOL:-build/bin/orvo-calib}
MODULES=${MODULES:-45}
REPEATS=${REPEATS:-3}
ALL=$(nproc)
[ -x "$TOOL" ] || { echo "batch_throughput: $TOOL is not built (make build)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for i in $(seq 1 "$MODULES"); do
  "$TOOL" simulate --out "$work/archive/module_$(printf %03d "$i")" --seed "$i" >/dev/null
done
jobs_list="1 2 4 $ALL"
echo "batch throughput: $MODULES simulated modules, $REPEATS repeats, $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
for r in $(seq 1 "$REPEATS"); do
  for j in $jobs_list; do
    out="$work/out_${j}_$r"
    start=$(date +%s.%N)
    "$TOOL" batch "$work/archive" --jobs "$j" --out "$out" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times[$j]="${times[$j]:-} $(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')"
    passed=$(grep -c '^[^,]*,pass,' "$out/batch.csv" || true)
    [ "$passed" = "$MODULES" ] || echo "warning: $passed of $MODULES modules passed with $j workers" >&2
    rm -rf "$out"
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
base=$(echo "${times[1]}" | median)
printf '%-8s %12s %16s %9s\n' workers "median s" "modules/min" speed-up
for j in $jobs_list; do
  m=$(echo "${times[$j]}" | median)
  awk -v j="$j" -v m="$m" -v n="$MODULES" -v b="$base" 'BEGIN {printf "%-8s %12.2f %16.1f %8.2fx\n", j, m, n * 60 / m, b / m}'
done
