#!/usr/bin/env bash
# The real program's command line and its runtime folder, on a virtual X display.
#   tests/e2e/run_e2e_command_line.sh PROGRAM
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
xvfb-run -a -s "-screen 0 1400x900x24" /usr/bin/python3 -B "$here/e2e_command_line.py" --program "$1"
