"""Starting the real program for an end-to-end session.

The program runs with private temporary, configuration and runtime folders, so
a session sees exactly what the program left behind, and no settings of the
machine reach it.
"""

import contextlib
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass


@dataclass
class Launched:
    program: subprocess.Popen
    work: str
    temp: str
    config: str


@contextlib.contextmanager
def launched(program, prefix, *arguments, cwd=None, environment=None, stderr=None):
    """The program started, with the arguments given; on the way out it is
    killed if still running and its folders are removed. environment changes
    the variables the program gets (None removes one); stderr is a file for
    the program's error output."""
    work = tempfile.mkdtemp(prefix=prefix)
    temp, config, runtime = (os.path.join(work, name) for name in ("tmp", "config", "runtime"))
    for folder in (temp, config, runtime):
        os.mkdir(folder, 0o700)
    env = dict(os.environ, TMPDIR=temp, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    for name, value in (environment or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    process = subprocess.Popen([program, *arguments], env=env, cwd=cwd, stderr=stderr)
    try:
        yield Launched(process, work, temp, config)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)

