"""Shared fixtures of the Python tests: scripted host calls and captured output."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest.mock

import Percentages
import random

PYTHON = os.environ.get("VELMORA_PYTHON", sys.executable)
MODULE_DIR = os.environ["VELMORA_MODULE_DIR"]
STAND_INS = os.environ["VELMORA_STAND_INS"]
# Set by CI, where every tool of the tests is installed: a test that would
# be skipped for a missing tool fails instead.
TOOLS_REQUIRED = os.environ.get("VELMORA_TOOLS_REQUIRED") == "1"


SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


def plain_environment(**extra):
    """The environment of a program the tests start that is not the runtime
    under test (a display, a browser, a configure): never instrumented."""
    environment = {key: value for key, value in os.environ.items() if key not in SANITIZER_VARIABLES}
    environment.update(extra)
    return environment


def skip_for_missing_tool(reason):
    """Skips the running test, or the class in its setUpClass, for the
    reason that a tool it needs is missing here; where every tool must be
    there, fails it for that reason instead."""
    if TOOLS_REQUIRED:
        raise AssertionError(f"{reason} (VELMORA_TOOLS_REQUIRED=1: every tool of the tests must be installed; "
                             ".ci/install-packages installs them)")
    raise unittest.SkipTest(reason)


class Money(float):
    """An amount of a float subclass: counts as a number."""


class Count(int):
    """A count of an int subclass: counts as a number."""


class ScriptedWheel:
    """spin_wheel() that returns the given pockets in turn and counts its calls."""

    def __init__(self, pockets):
        self.pockets = list(pockets)
        self.calls = 0

    def __call__(self):
        if self.calls >= len(self.pockets):
            raise AssertionError("spin_wheel() called more often than scripted")
        pocket = self.pockets[self.calls]
        self.calls += 1
        return pocket


@contextlib.contextmanager
def scripted_spins(pockets):
    wheel = ScriptedWheel(pockets)
    with unittest.mock.patch.object(Percentages, "spin_wheel", wheel):
        yield wheel


@contextlib.contextmanager
def recorded_samples():
    """Records every random.sample(population, k) call and passes it through."""
    calls = []
    real_sample = random.sample

    def sample(population, k):
        drawn = real_sample(population, k)
        calls.append((list(population), k, list(drawn)))
        return drawn

    with unittest.mock.patch.object(random, "sample", sample):
        yield calls


def seeded_runs(seed, *runs, generators=(random,)):
    """Runs each of `runs` (callables without arguments) in turn, each after
    seeding every one of `generators` with `seed`; gives, for each run, what
    it returned and the states it left the generators in."""
    outcomes = []
    for run in runs:
        for generator in generators:
            generator.seed(seed)
        result = run()
        outcomes.append((result, [generator.getstate() for generator in generators]))
    return outcomes


@contextlib.contextmanager
def captured_stdout():
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        yield buffer


def run_python(code, *, path=(MODULE_DIR, STAND_INS), env=None, cwd=None, timeout=120):
    """Runs code in a fresh 3.12 interpreter with `path` on sys.path."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(path)
    environment.update(env or {})
    return subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, env=environment, cwd=cwd,
                          timeout=timeout)


def load_installer(*, first_load=False):
    """Imports Add_strategy_Velmora here. Its load registers the strategy in
    the host's index.html: it is pointed at an empty folder, where it only
    reports the missing file. With first_load, the load must be the first in
    this process: it must print that report and leave the folder empty."""
    with tempfile.TemporaryDirectory() as bundle:
        sys._MEIPASS = bundle
        try:
            with captured_stdout() as out:
                import Add_strategy_Velmora
        finally:
            del sys._MEIPASS
        if first_load:
            missing = os.path.join(bundle, "index.html")
            expected = f"An error occurred: [Errno 2] No such file or directory: {missing!r}\n"
            if out.getvalue() != expected or os.listdir(bundle):
                raise AssertionError(f"the load in the test process printed {out.getvalue()!r}")
    return Add_strategy_Velmora


def start_together(commands, **options):
    """Starts each of `commands` (argument lists for subprocess.Popen, with
    `options`) with two more arguments, descriptors: it writes one byte to the
    first when it is ready, then waits for one byte on the second. All are let
    go once all are ready; gives the processes."""
    ready_read, ready_write = os.pipe()
    go_read, go_write = os.pipe()
    try:
        processes = [subprocess.Popen([*command, str(ready_write), str(go_read)], pass_fds=(ready_write, go_read),
                                      **options) for command in commands]
        os.close(ready_write)
        os.close(go_read)
        ready_write = go_read = None
        waiting = b""
        while len(waiting) < len(processes):
            more = os.read(ready_read, len(processes))
            if not more:
                raise AssertionError("a process ended before the start")
            waiting += more
        os.write(go_write, b"g" * len(processes))
    finally:
        for fd in (ready_read, ready_write, go_read, go_write):
            if fd is not None:
                os.close(fd)
    return processes
