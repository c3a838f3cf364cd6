"""What the host's own code pays for the loaded module: function and closure creation.

Pairs of fresh interpreters, started in turn: one imports the host modules
that Velmora imports, the other imports them and Velmora. Each then times
the creation of plain functions, functions with defaults, lambdas and
closures, the fastest of many short runs, so that a process kept waiting
for a while still has its quiet ones. The table gives the fastest process
of each kind, the median and the spread, and the ratio module / host
modules of the fastest and of the median processes, then the median of the
ratios of the two processes of each pair, which decides the target, at most
TARGET. The processes of one kind differ by a few per cent (their code and
heap land at other addresses) and on a busy machine by far more: the
fastest process of each kind is the luckiest of its draws, while the pairs'
median weighs every draw, and a pair runs back to back, so that a busy
moment slows both of it alike. The module runs nothing on the host's own
operations, so it should cost them nothing; bench/README.md has what was
measured (a ratio a little below 1).

Run: cmake --preset default && cmake --build --preset bench
"""

import argparse
import statistics
import subprocess
import sys

TARGET = 1.01
HOST_MODULES = "Corvanto, time, datetime, os, Percentages, tkinter, tkinter.messagebox, Live_Graph, random, pyautogui"

CHILD = """
import time
import {modules}

def create(count):
    for value in range(count):
        def plain(x):
            return x
        def with_defaults(x, y=value, *, z=None):
            return x
        anonymous = lambda: value
        def outer():
            def inner():
                return value
            return inner
        outer()

best = None
for _ in range({repeats}):
    started = time.perf_counter()
    create({count})
    elapsed = time.perf_counter() - started
    best = elapsed if best is None else min(best, elapsed)
print(best)
"""


def one_process(modules, count, repeats):
    code = CHILD.format(modules=modules, count=count, repeats=repeats)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--processes", type=int, default=32, help="processes of each kind")
    parser.add_argument("--count", type=int, default=20000, help="loop passes per timed run")
    parser.add_argument("--repeats", type=int, default=25, help="timed runs per process, of which the fastest counts")
    options = parser.parse_args()
    kinds = {"host modules": HOST_MODULES, "module": HOST_MODULES + ", Velmora"}
    times = {kind: [] for kind in kinds}
    for index in range(options.processes):
        # Alternate which kind starts each pair.
        order = list(kinds) if index % 2 == 0 else list(reversed(kinds))
        for kind in order:
            times[kind].append(one_process(kinds[kind], options.count, options.repeats))
    print(f"\nFunction and closure creation, {options.count} passes of 4 functions, best of {options.repeats} "
          f"runs, {options.processes} processes of each kind")
    print(f"  {'':<14}{'min ms':>10}{'median ms':>11}{'spread':>9}")
    for kind, values in times.items():
        low, middle = min(values), statistics.median(values)
        quartiles = statistics.quantiles(values, n=4)
        print(f"  {kind:<14}{low * 1e3:>10.1f}{middle * 1e3:>11.1f}{(quartiles[2] - quartiles[0]) / middle:>9.1%}")
    by_min = min(times["module"]) / min(times["host modules"])
    by_median = statistics.median(times["module"]) / statistics.median(times["host modules"])
    paired = [a / b for a, b in zip(times["module"], times["host modules"])]
    by_pair = statistics.median(paired)
    quartiles = statistics.quantiles(paired, n=4)
    result = "met" if by_pair <= TARGET else "MISSED"
    print(f"  {'ratio (min, median)':<26}{'min':>7}{'median':>8}   target: verdict (paired median, spread)")
    print(f"  {'module / host modules':<26}{by_min:>7.3f}{by_median:>8.3f}   <= {TARGET:.2f}: {result} "
          f"({by_pair:.3f}, {quartiles[2] - quartiles[0]:.3f})")


if __name__ == "__main__":
    main()
