#!/usr/bin/env bash
# Go to line on one file (by default the 2 GiB log of bench_data.sh):
#  - the latency at 1,000 random lines with counted statistics (p50/p99/max);
#  - a line near the end before counting, as a whole process, against
#    `wc -l` on the same bytes (warm cache, median of RUNS runs each).
#   bench/goto_benchmarks.sh [RUNS] [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
if [ $# -ge 2 ]; then log=$2; else source bench/bench_data.sh >/dev/null; fi
bench=build/default/bench/moorglass-bench

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Wall seconds of one run of a command, its output dropped.
wall() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}

echo "goto-latency, 1000 random lines, counted: $("$bench" goto-latency "$log" 1000 7)"

# The last line is the line feeds plus one; aim ten lines before it.
line=$(( $(wc -l < "$log") + 1 - 10 ))
echo "goto $line before counting: $("$bench" goto "$log" "$line")"
wall wc -l "$log" >/dev/null   # warm-up
ours=$(for _ in $(seq "$runs"); do wall "$bench" goto "$log" "$line"; done | median)
wc=$(for _ in $(seq "$runs"); do wall wc -l "$log"; done | median)
awk -v ours="$ours" -v wc="$wc" -v runs="$runs" 'BEGIN {
    printf "near the end before counting: moorglass %.3f s, wc -l %.3f s, ratio %.2f× (goal ≥ 1×, %s), median of %d\n",
        ours, wc, wc / ours, (wc / ours >= 1 ? "met" : "missed"), runs }'
