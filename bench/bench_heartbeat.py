"""How long another thread waits while an estimate runs, beside a plain Python rendering.

A heartbeat thread loops on time.sleep(0.001) and notes when each pass ends.
For each spin_wheel (the stand-in, and a C builtin that runs no Python code),
rounds interleave estimates of the module and of the plain rendering
(tests/reference) for SECONDS each; the table gives the heartbeat's passes per
second and its longest gap between two passes, and the ratios module / plain
measured side by side. The interpreter switches threads every
sys.getswitchinterval() seconds while it runs Python code, so the plain
rendering's gap is about that interval plus the heartbeat's own sleep.

Run: cmake --preset default && cmake --build --preset bench
"""

import contextlib
import io
import itertools
import statistics
import sys
import threading
import time
import unittest.mock

import Percentages
import Velmora
import velmora_reference

SETTINGS = (1, 100, 20, 50)
SECONDS = 2.0
ROUNDS = 3
# The longest gap beside the module may be this much of the plain rendering's.
GAP_TARGET = 1.5


def heartbeat_beside(work):
    """(passes per second, longest gap in ms) of a 1 ms heartbeat while `work` runs again and again."""
    beats = []
    started, stop = threading.Event(), threading.Event()

    def heartbeat():
        started.set()
        while not stop.is_set():
            time.sleep(0.001)
            beats.append(time.perf_counter())

    thread = threading.Thread(target=heartbeat)
    thread.start()
    try:
        started.wait()
        begin = time.perf_counter()
        while time.perf_counter() - begin < SECONDS:
            work()
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    inside = [begin] + [beat for beat in beats if begin <= beat <= end] + [end]
    gap = max(later - earlier for earlier, later in zip(inside, inside[1:]))
    return (len(inside) - 2) / (end - begin), gap * 1e3


def main():
    spin_wheels = {
        "stand-in spin_wheel": lambda: Percentages.spin_wheel,
        "C builtin spin_wheel": lambda: itertools.cycle(range(37)).__next__,
    }
    ways = {
        "module": lambda: Velmora.Velmora_Percentage(*SETTINGS),
        "plain Python": lambda: velmora_reference.estimate(*SETTINGS),
    }
    print(f"Heartbeat beside Velmora_Percentage{SETTINGS}, {ROUNDS} rounds of {SECONDS:g} s, "
          f"switch interval {sys.getswitchinterval() * 1e3:g} ms")
    print("| spin_wheel | way | passes/s (median) | longest gap, ms (worst) |")
    print("|---|---|---|---|")
    ratios = []
    for wheel_name, spin_wheel in spin_wheels.items():
        results = {way: [] for way in ways}
        with unittest.mock.patch.object(Percentages, "spin_wheel", spin_wheel()), \
                contextlib.redirect_stdout(io.StringIO()):
            for _ in range(ROUNDS):
                for way, work in ways.items():
                    results[way].append(heartbeat_beside(work))
        summary = {}
        for way, measured in results.items():
            rate = statistics.median(passes for passes, _ in measured)
            gap = max(longest for _, longest in measured)
            summary[way] = (rate, gap)
            print(f"| {wheel_name} | {way} | {rate:.0f} | {gap:.1f} |")
        rate_ratio = summary["module"][0] / summary["plain Python"][0]
        gap_ratio = summary["module"][1] / summary["plain Python"][1]
        ratios.append((wheel_name, rate_ratio, gap_ratio))
    print()
    print(f"| spin_wheel | passes module / plain (≥ 0.25) | longest gap module / plain (≤ {GAP_TARGET:g}) |")
    print("|---|---|---|")
    for wheel_name, rate_ratio, gap_ratio in ratios:
        verdict = ""
        if rate_ratio < 0.25 or gap_ratio > GAP_TARGET:
            verdict = " MISSED"
        print(f"| {wheel_name} | {rate_ratio:.2f} | {gap_ratio:.2f}{verdict} |")


if __name__ == "__main__":
    main()
