#!/usr/bin/python3
"""The real program ended by a terminating signal, as at a logout or shutdown.

Starts the program with a private temporary folder, opens FILE through the file
dialog, starts a line filter and sends SIGNAL while the filter runs (its spill
file exists) or once its result is shown. The program must end as a close does,
with nothing left in the temporary folder, and tell a calling script that a
signal ended it: exit status 128 + the signal's number.

Needs DISPLAY (run it under xvfb-run) and python3-xlib.
"""

import argparse
import os
import signal
import sys
import time

from e2e_launch import launched
from e2e_session import TITLE, Screen, SessionFailed, leftovers, open_through_dialog, wait_for


def running_filter(temp):
    return any(name.endswith(".line") for name in leftovers(temp))


def shown_result(temp):
    """Only the result file stays, for half a second: the filter is done."""
    def only_result():
        names = leftovers(temp)
        return len(names) == 1 and names[0].endswith(".filtered.txt")

    since = None
    def stable():
        nonlocal since
        if not only_result():
            since = None
        elif since is None:
            since = time.monotonic()
        return since is not None and time.monotonic() - since >= 0.5
    return stable


def run_session(args, screen, temp, program):
    main = wait_for("the main window", lambda: screen.window_titled(TITLE), seconds=60)
    screen.main = main
    screen.focus(main)
    open_through_dialog(screen, main, args.file)
    screen.focus(main)

    # From the search field, two tabs reach the filter button.
    screen.press("f", "Control_L")
    screen.type(args.query)
    screen.press("Tab")
    screen.press("Tab")
    screen.press("space")
    if args.moment == "filtering":
        wait_for("the filter's spill file", lambda: running_filter(temp), interval=0.005)
    else:
        wait_for("the filter's result alone", shown_result(temp))
    print(f"sending {args.signal} with {leftovers(temp)} in the temporary folder", flush=True)
    number = getattr(signal, args.signal)
    program.send_signal(number)
    status = program.wait(timeout=60)
    if status != 128 + number:
        raise SessionFailed(f"the program exited with status {status}, not {128 + number}")
    if leftovers(temp):
        raise SessionFailed(f"left in the temporary folder: {leftovers(temp)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--query", required=True, help="text to filter by")
    parser.add_argument("--signal", required=True, choices=["SIGTERM", "SIGINT", "SIGHUP"])
    parser.add_argument("--moment", required=True, choices=["filtering", "shown"])
    args = parser.parse_args()
    args.file = os.path.abspath(args.file)

    screen = Screen()
    with launched(args.program, "moorglass-e2e-signals-") as session:
        try:
            run_session(args, screen, session.temp, session.program)
            print(f"{args.signal} while {args.moment}: clean exit with status {128 + getattr(signal, args.signal)}")
            return 0
        except SessionFailed as failure:
            print(f"e2e failed: {failure}", file=sys.stderr)
            return 1

if __name__ == "__main__":
    sys.exit(main())
