#!/usr/bin/env bash
# The real program ended by SIGTERM, SIGINT and SIGHUP during a filter and
# while a result is shown, each on its own virtual X display.
#   tests/e2e/run_e2e_signals.sh PROGRAM GENERATOR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
generator="$2"

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Large enough that the filter, at full speed with nothing else to yield to,
# still runs for a tenth of a second or more.
"$generator" log "$data/large.log" 1000000000 5
"$generator" log "$data/small.log" 200000 5

session() {
    xvfb-run -a -s "-screen 0 1400x900x24" /usr/bin/python3 -B "$here/e2e_signals.py" --program "$program" --query ERROR "$@"
}
session --file "$data/large.log" --signal SIGTERM --moment filtering
session --file "$data/large.log" --signal SIGINT --moment filtering
session --file "$data/small.log" --signal SIGHUP --moment shown
