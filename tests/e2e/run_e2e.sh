#!/usr/bin/env bash
# A log session, a JSON session and a followed log with the real program, each on its own
# virtual X display.
#   tests/e2e/run_e2e.sh PROGRAM GENERATOR [SCREENSHOT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
generator="$2"
screenshots="${3:-}"

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$generator" log "$data/session.log" 5000000 3
"$generator" json "$data/objects.json" 2000000 3
# An id deep inside the first window, so the search has to scroll to it.
needle=$(sed -n 30000p "$data/session.log" | grep -o 'id=[0-9]*')

session() {
    xvfb-run -a -s "-screen 0 1400x900x24" /usr/bin/python3 -B "$here/e2e_session.py" --program "$program" "$@"
}
session --file "$data/session.log" --needle "$needle" --query ERROR ${screenshots:+--screenshots "$screenshots/log"}
session --file "$data/objects.json" --json --needle replica --query ERROR ${screenshots:+--screenshots "$screenshots"}
session --follow ${screenshots:+--screenshots "$screenshots"}
