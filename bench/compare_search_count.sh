#!/usr/bin/env bash
# Counting and searching side by side with wc, grep and ripgrep on one file with
# a warm cache (hyperfine, a warm-up run first), the throughput ratios, and the
# peak memory of every moorglass-bench command.
#
# usage: bench/compare_search_count.sh [FILE] [RUNS]
# Uses build/default/bench/moorglass-bench; build the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

file="${1:-/work/bench-data/log-2g.log}"
runs="${2:-5}"
bench="build/default/bench/moorglass-bench"
[ -x "$bench" ] || { echo "build the default preset first: $bench is missing" >&2; exit 1; }
[ -f "$file" ] || { echo "no file $file (generate one with bench/moorglass-gen log PATH BYTES 7)" >&2; exit 1; }

install_missing() {
    local missing=()
    command -v hyperfine >/dev/null || missing+=(hyperfine)
    command -v rg >/dev/null || missing+=(ripgrep)
    command -v /usr/bin/time >/dev/null || missing+=(time)
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y "${missing[@]}"
}
install_missing

size=$(stat -c %s "$file")
# An id from the last lines and one from the first: each occurs once in the
# generated log, so the searches stream through nearly the whole file.
late=$(tail -c 4096 "$file" | grep -o 'id=[0-9]*' | tail -n 1)
early=$(head -c 4096 "$file" | grep -o 'id=[0-9]*' | sed -n 2p)
late_upper=$(echo "$late" | tr '[:lower:]' '[:upper:]')
echo "file: $file ($size bytes); late needle: $late ($late_upper), early needle: $early"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# compare NAME RUNS COMMAND... : one hyperfine run, the first command is ours.
compare() {
    local name="$1" count="$2"
    shift 2
    hyperfine --warmup 1 --runs "$count" --style basic --export-json "$results/$name.json" "$@"
}

compare count "$runs" "$bench count '$file' --pause-us 0" "wc -l '$file'"
compare count-default 2 "$bench count '$file'"
compare search "$runs" "$bench search '$file' '$late' 0 forward --match-case" \
    "grep -c -F '$late' '$file'" "rg --no-mmap -c -F '$late' '$file'"
compare search-i "$runs" "$bench search '$file' '$late_upper' 0 forward" \
    "grep -c -i -F '$late_upper' '$file'" "rg --no-mmap -c -i -F '$late_upper' '$file'"
compare search-backward "$runs" "$bench search '$file' '$early' $size backward --match-case"

echo
echo "== throughput (GB/s of the whole file, mean of $runs runs) and ratios"
python3 - "$results" "$size" <<'PY'
import json, pathlib, sys
results, size = pathlib.Path(sys.argv[1]), int(sys.argv[2])
for name in ["count", "count-default", "search", "search-i", "search-backward"]:
    runs = json.loads((results / f"{name}.json").read_text())["results"]
    ours = runs[0]["mean"]
    print(f"{name}: moorglass-bench {ours:.3f} s = {size / ours / 1e9:.2f} GB/s")
    for other in runs[1:]:
        print(f"    vs {other['command'].split()[0]} {other['command'].split()[1]}: {other['mean']:.3f} s = "
              f"{size / other['mean'] / 1e9:.2f} GB/s; ratio (ours / theirs throughput) {other['mean'] / ours:.2f}x")
PY

echo
echo "== line-at in the middle of the file (it counts first; its seconds time the lookup alone)"
"$bench" line-at "$file" $((size / 2))

echo
echo "== peak RSS (kB, /usr/bin/time -f %M)"
peak() {
    local label="$1"
    shift
    local kb
    kb=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -n 1)
    echo "$label: $kb kB"
}
peak "count --pause-us 0" "$bench" count "$file" --pause-us 0
peak "count (default pause)" "$bench" count "$file"
peak "search forward" "$bench" search "$file" "$late" 0 forward --match-case
peak "search forward, any case" "$bench" search "$file" "$late_upper" 0 forward
peak "search backward" "$bench" search "$file" "$early" "$size" backward --match-case
peak "line-at" "$bench" line-at "$file" $((size / 2))
