#!/usr/bin/env bash
# Open latency and window latency (p50/p99 over random offsets, every anchor)
# for each file kind, plus the peak RSS of one window load. The kinds are the
# same bytes seen through names that pick each kind's budget.
#   bench/window_benchmarks.sh [SAMPLES] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."

samples="${1:-1000}"; shift || true
files=("$@")
data=/work/bench-data
[ ${#files[@]} -gt 0 ] || files=("$data/log-2g.log" "$data/line-512m.txt")
bench=build/default/bench/moorglass-bench
gen=build/default/bench/moorglass-gen
[ -f "$data/log-2g.log" ] || "$gen" log "$data/log-2g.log" 2147483648 7
[ -f "$data/line-512m.txt" ] || "$gen" line "$data/line-512m.txt" 536870912 7
command -v /usr/bin/time >/dev/null || scripts/install-deps.sh time

links=$(mktemp -d)
trap 'rm -rf "$links"' EXIT
for file in "${files[@]}"; do
    base=$(basename "$file")
    opens=$(for _ in $(seq 20); do "$bench" open "$file"; done |
            sed -E 's/.*"seconds": ([0-9.e-]+).*/\1/' | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int(NR/2)+1]*1000}')
    echo "$base open: median ${opens} ms"
    for kind in log json csv filtered.txt; do
        ln -sf "$file" "$links/$base.$kind"
        echo "$base as .$kind: $("$bench" window-latency "$links/$base.$kind" "$samples" 7)"
    done
    rss=$(/usr/bin/time -f %M "$bench" window "$file" $(( $(stat -c %s "$file") / 2 )) center 2>&1 >/dev/null | tail -1)
    echo "$base window peak RSS: $((rss / 1024)) MB"
done
