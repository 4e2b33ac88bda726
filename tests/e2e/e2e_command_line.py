#!/usr/bin/python3
"""The real program's command line, and its end by a signal without a runtime folder.

--help and --version print and end with status 0, without a display. A file
named -reverse, one of Qt's own options, opens as that file (the window's title
names it), and of several files the first opens
with a note that only one is shown at a time. With TMPDIR naming a missing
folder and XDG_RUNTIME_DIR unset, the program makes its own runtime folder in
the cache, Qt never falls back to "runtime-<user>" in the root folder, and
SIGTERM ends it with status 128 + 15 and that folder gone.

Needs DISPLAY (run it under xvfb-run) and python3-xlib.
"""

import argparse
import getpass
import os
import signal
import stat
import subprocess
import sys
import tempfile

from e2e_launch import launched
from e2e_session import TITLE, Screen, SessionFailed, wait_for


def check_printed(program):
    without_display = dict(os.environ)
    without_display.pop("DISPLAY", None)
    for argument, start in (("--help", "Usage: moorglass [options] [file]\n"), ("--version", f"{TITLE} ")):
        done = subprocess.run([program, argument], env=without_display, capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or not done.stdout.startswith(start):
            raise SessionFailed(f"{argument}: status {done.returncode}, printed {done.stdout!r} {done.stderr!r}")
    print("--help and --version printed")


def runtime_folders(cache):
    return [name for name in os.listdir(cache) if name.startswith("moorglass-runtime-")] if os.path.isdir(cache) else []


def check_reverse_file(program, screen, scratch):
    with open(os.path.join(scratch, "-reverse"), "w") as f:
        f.write("a file named like one of Qt's options\n")
    with open(os.path.join(scratch, "second.log"), "w") as f:
        f.write("not shown\n")
    cache = os.path.join(scratch, "cache")
    stderr_path = os.path.join(scratch, "stderr.txt")
    fallback = f"/runtime-{getpass.getuser()}"
    fallback_before = os.path.exists(fallback)
    environment = {"TMPDIR": os.path.join(scratch, "missing"), "XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": cache}
    with open(stderr_path, "w") as stderr, launched(program, "moorglass-e2e-command-line-", "-reverse", "second.log",
                                                     cwd=scratch, environment=environment, stderr=stderr) as session:
        main = wait_for("the window of the file named -reverse",
                        lambda: screen.window_titled(f"-reverse \u2014 {TITLE}"), seconds=60)
        screen.main = main
        made = runtime_folders(cache)
        if len(made) != 1:
            raise SessionFailed(f"runtime folders in the cache: {made}")
        mode = os.stat(os.path.join(cache, made[0])).st_mode
        if stat.S_IMODE(mode) != 0o700:
            raise SessionFailed(f"the runtime folder has mode {stat.S_IMODE(mode):o}")
        session.program.send_signal(signal.SIGTERM)
        status = session.program.wait(timeout=60)
    if status != 128 + signal.SIGTERM:
        raise SessionFailed(f"SIGTERM: the program exited with status {status}")
    if runtime_folders(cache):
        raise SessionFailed(f"left in the cache: {runtime_folders(cache)}")
    with open(stderr_path) as f:
        errors = f.read()
    if "Only one file is shown at a time" not in errors:
        raise SessionFailed(f"no note about the second file in {errors!r}")
    if "XDG_RUNTIME_DIR" in errors or (not fallback_before and os.path.exists(fallback)):
        raise SessionFailed(f"Qt fell back to its own runtime folder: {errors!r}")
    print("-reverse opened as a file; SIGTERM ended with status 143 and no runtime folder left")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    try:
        check_printed(args.program)
        screen = Screen()
        with tempfile.TemporaryDirectory(prefix="moorglass-e2e-arguments-") as scratch:
            check_reverse_file(args.program, screen, scratch)
        return 0
    except SessionFailed as failure:
        print(f"e2e failed: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
