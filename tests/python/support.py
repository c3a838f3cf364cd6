"""Shared fixtures of the Python tests: scripted host calls and captured output."""

import contextlib
import ctypes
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


def call_with(function, args, kwargs):
    """function(*args, **kwargs). A dict with keys that are not text is
    handed over by the C API, since a call in Python code refuses it itself."""
    if all(isinstance(key, str) for key in kwargs):
        return function(*args, **kwargs)
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)
    return call(function, tuple(args), dict(kwargs))


def refused_calls(parameters, values=None):
    """Calls that a function of these required parameters must refuse, as
    (args, kwargs): too many positional arguments, one, two, three and all
    missing, a keyword that names no parameter, a keyword that repeats a
    positional argument, and keywords that are not text. Each parameter gets
    its own of `values` (by default its position)."""
    count = len(parameters)
    given = tuple(values) if values is not None else tuple(range(count))
    value = dict(zip(parameters, given))
    typo = parameters[-1][:-1]
    return [
        (given + given[-1:], {}),
        (given + given[-1:], {parameters[0]: given[0]}),
        (given + given[-1:], {"extra": given[0]}),
        ((), {}),
        (given[:-1], {}),
        (given[:-2], {}),
        (given[:-3], {}),
        (given[:1], {name: value[name] for name in parameters[2:]}),
        ((), {name: value[name] for name in reversed(parameters[1:])}),
        (given, {typo: given[-1]}),
        (given[:-1], {typo: given[-1]}),
        (given, {parameters[1]: given[1]}),
        (given[:1], {parameters[0]: given[0], parameters[1]: given[1]}),
        (given[:-1], {1: given[-1]}),
        (given, {parameters[-1]: given[-1], 1: given[-1]}),
    ]


def python_refusal(name, parameters, args, kwargs):
    """The TypeError message that a Python function `def name(parameters)`
    gives for the call."""
    namespace = {}
    exec(f"def {name}({', '.join(parameters)}):\n    raise AssertionError('accepted')\n", namespace)
    try:
        call_with(namespace[name], args, kwargs)
    except TypeError as error:
        return str(error)
    raise AssertionError(f"a Python function accepts {name}(*{args!r}, **{kwargs!r})")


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
