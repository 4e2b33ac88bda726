#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'TXT'
No display found: Moorglass Viewer is a desktop program and needs one.
On a machine without a desktop, run it in a virtual display and take screenshots:
    xvfb-run -a -s "-screen 0 1400x900x24" build/default/moorglass
TXT
    exit 1
fi
exec build/default/moorglass "$@"
