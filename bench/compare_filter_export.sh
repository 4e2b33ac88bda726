#!/usr/bin/env bash
# Side-by-side timings of the filters and the export against standard tools on
# generated data, plus peak memory of every command. Run by hand after a
# default build; figures go into the report, never into a test.
#
#   bench/compare_filter_export.sh [DATA_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v hyperfine >/dev/null || ! command -v rg >/dev/null; then
    apt-get install -y hyperfine ripgrep >/dev/null
fi

data="${1:-/work/bench-data}"
bench=build/default/bench/moorglass-bench
gen=build/default/bench/moorglass-gen
log="$data/log-2g.log"
json="$data/objects-512m.json"
line="$data/line-200m.txt"
out="$data/compare-out"
mkdir -p "$out"
[ -f "$json" ] || "$gen" json "$json" 536870912 7
[ -f "$line" ] || "$gen" line "$line" 209715200 7

echo "== filter ERROR on $(basename "$log") ($(stat -c %s "$log") bytes)"
hyperfine --warmup 1 --runs 5 \
    -n "filter (1 ms pause)" "$bench filter $log ERROR --output $out/filter.txt --match-case" \
    -n "filter (no pause)" "$bench filter $log ERROR --output $out/filter.txt --match-case --pause-us 0" \
    -n "grep -n -F" "grep -n -F ERROR $log > $out/grep.txt" \
    -n "rg -n -F" "rg -n -F ERROR $log > $out/rg.txt"

result="$out/filter.txt"
: >"$out/empty.txt"
echo "== export --strip-labels of the result ($(stat -c %s "$result") bytes)"
# The export ends with an fsync of the destination, which plain cat does not
# do: "cat && sync" is the fair comparison; plain cat only fills the page cache.
# Every moorglass-bench run also pays the start-up of a Qt process, shown by
# the export of an empty result; the "seconds" it prints leave that out.
hyperfine --warmup 1 --runs 7 \
    -n "export --strip-labels" "$bench export $result $out/export.txt --strip-labels" \
    -n "sed -E" "sed -E 's/^\\[source line [0-9]+\\] //' $result > $out/sed.txt" \
    -n "cat" "cat $result > $out/cat.txt" \
    -n "cat && sync" "cat $result > $out/cat.txt && sync $out/cat.txt" \
    -n "export of an empty result (start-up)" "$bench export $out/empty.txt $out/empty.out --strip-labels"
for _ in 1 2 3; do "$bench" export "$result" "$out/export.txt" --strip-labels; done
if grep -F ERROR "$log" | cmp -s - "$out/export.txt"; then
    echo "export equals grep -F ERROR"
else
    echo "export DIFFERS from grep -F ERROR"
fi

echo "== json-filter ERROR on $(basename "$json") ($(stat -c %s "$json") bytes)"
hyperfine --warmup 1 --runs 5 \
    -n "json-filter" "$bench json-filter $json ERROR --output $out/json.json --match-case" \
    -n "brace-count (plain byte loop)" "$bench brace-count $json"
"$bench" json-filter "$json" ERROR --output "$out/json.json" --match-case
"$bench" brace-count "$json"

echo "== peak RSS (KiB)"
peak() {
    local name="$1"
    shift
    /usr/bin/time -f "$name: %M KiB" "$@" >/dev/null
}
peak "filter 2 GiB log" "$bench" filter "$log" ERROR --output "$out/filter.txt" --match-case
peak "filter 200 MiB line (no match)" "$bench" filter "$line" ERROR --output "$out/line.txt"
peak "filter 200 MiB line (match at the start)" "$bench" filter "$line" socket --output "$out/line.txt"
peak "export --strip-labels" "$bench" export "$result" "$out/export.txt" --strip-labels
peak "json-filter" "$bench" json-filter "$json" ERROR --output "$out/json.json"
head -c 1000000 "$result" >"$out/display.txt"
peak "display (1 MB)" "$bench" display "$out/display.txt"
rm -rf "$out"
