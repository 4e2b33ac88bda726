#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests of each preset named
# (default: "default"). Presets: default, asan, tsan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
[ $# -eq 0 ] && set -- default
for preset in "$@"; do
    echo "== tests: $preset"
    cmake --preset "$preset" -DMOORGLASS_WERROR=ON >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" -j "$(nproc)"
done
