#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (seconds per target, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
scripts/install-deps.sh
cmake --preset fuzz -DMOORGLASS_WERROR=ON >/dev/null
cmake --build --preset fuzz
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    # New finds go to the build's corpus; the seeds kept in the repository
    # start every run.
    corpus="build/fuzz/corpus/$name"
    seeds="fuzz/corpus/$name"
    mkdir -p "$corpus"
    [ -d "$seeds" ] || { echo "fuzz: no seed corpus $seeds" >&2; exit 1; }
    echo "== fuzz: $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 "$corpus" "$seeds" 2>&1 | tail -n 3
done
echo "fuzz: every target ran ${seconds}s without a failure"
