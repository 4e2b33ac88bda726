# Sourced by the benchmark scripts: the generated files they share, made on
# first use (seed 7), and the needles that make a search stream through a file.
# Absolute, as the file dialogs answer: the UI bench knows a file by its path.
data="${MOORGLASS_BENCH_DATA:-build/bench-data}"
mkdir -p "$data"
data=$(realpath "$data")
generator=build/default/bench/moorglass-gen
log="$data/log-2g.log"
json2g="$data/objects-2g.json"
json="$data/objects-512m.json"
line="$data/line-200m.txt"
sparse="$data/sparse-20g.log"
generate() { [ -f "$2" ] || "$generator" "$1" "$2" "$3" 7; }
generate log "$log" 2147483648
generate json "$json2g" 2147483648
generate json "$json" 536870912
generate line "$line" 209715200
generate sparse "$sparse" 21474836480
# Ids occur once each: one from the last lines, one from the first.
late=$(tail -c 4096 "$log" | grep -o 'id=[0-9]*' | tail -n 1)
early=$(head -c 4096 "$log" | grep -o 'id=[0-9]*' | sed -n 2p)
