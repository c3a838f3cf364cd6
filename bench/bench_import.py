"""What `import Velmora` costs, against the import of a trivial extension.

Pairs of fresh interpreters, started in turn: each imports the host modules
that Velmora binds (so that only the module's own load is left), then times
one import, of Velmora in one process of the pair and of a trivial extension
(one function, nothing at load, built for the benchmark) in the other. The
median of the pairs' ratios decides; the target is at most TARGET. Both
imports find their file, load the shared library and run its
initialisation; Velmora's load also binds the host modules, prepares the
draw (its trial on private generators among it) and defines the entry
points, and its shared library brings the system's libgcc_s.so.1 into a
process that has not loaded it yet (the stand-in host has not). A second
run of pairs loads libgcc_s.so.1 into both processes first, as a host that
already uses it would have it, to show what is left.

Run: cmake --preset default && cmake --build --preset bench
"""

import argparse
import statistics
import subprocess
import sys

TARGET = 3.0
HOST_MODULES = "Corvanto, time, datetime, os, Percentages, tkinter, tkinter.messagebox, Live_Graph, random, pyautogui"

CHILD = """
import sys
sys.path.insert(0, {folder!r})
import time
import {host_modules}
if {preload!r}:
    import ctypes
    ctypes.CDLL("libgcc_s.so.1")
started = time.perf_counter()
import {module}
print(time.perf_counter() - started)
"""


def one_import(module, folder, preload):
    code = CHILD.format(folder=folder, host_modules=HOST_MODULES, module=module, preload=preload)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--trivial", required=True, help="folder of the trivial_extension module")
    options = parser.parse_args()
    missed = []
    for preload, title in ((False, ""), (True, ", libgcc_s.so.1 loaded before")):
        velmora, trivial, ratios = [], [], []
        for pair in range(options.pairs):
            # The two of a pair run back to back, the first of them in turn.
            if pair % 2 == 0:
                a = one_import("Velmora", options.trivial, preload)
                b = one_import("trivial_extension", options.trivial, preload)
            else:
                b = one_import("trivial_extension", options.trivial, preload)
                a = one_import("Velmora", options.trivial, preload)
            velmora.append(a)
            trivial.append(b)
            ratios.append(a / b)
        paired = statistics.median(ratios)
        quartiles = statistics.quantiles(ratios, n=4)
        print(f"\nimport{title}, {options.pairs} pairs of processes, ms: fastest / median")
        print(f"  Velmora            {min(velmora) * 1e3:>7.3f} / {statistics.median(velmora) * 1e3:.3f}")
        print(f"  trivial extension  {min(trivial) * 1e3:>7.3f} / {statistics.median(trivial) * 1e3:.3f}")
        verdict = "met" if paired <= TARGET else "MISSED"
        print(f"  Velmora / trivial extension, paired median {paired:.2f} (spread {quartiles[2] - quartiles[0]:.2f}),"
              f" fastest {min(velmora) / min(trivial):.2f}   <= {TARGET:.1f}: {verdict}")
        if verdict == "MISSED":
            missed.append(f"import Velmora{title} = {paired:.2f} x a trivial extension's, target <= {TARGET}")
    print("\n" + ("every target met" if not missed else "TARGETS MISSED:\n  " + "\n  ".join(missed)))

if __name__ == "__main__":
    main()
