"""Velmora_Percentage side by side with a plain Python rendering and with its floor.

The floor is the bare cost of the host calls that an estimate has to make:
the same sequence of spin_wheel() and random.sample() calls, recorded from
one estimate and replayed alone in a tight loop. The module's own work per
spin should vanish next to it.

Run: cmake --preset default && cmake --build --preset bench
"""

import argparse
import contextlib
import io
import random
import time

import Percentages
import Velmora
import velmora_reference

SETTINGS = [(1, 100, 20, 50), (0.1, 100, 20, 50), (0.5, 250.0, 100, 200)]


def record_calls(settings, seed):
    """The host calls of one estimate: None for a spin, the candidates for a draw."""
    calls = []
    real_spin, real_sample = Percentages.spin_wheel, random.sample

    def spin():
        calls.append(None)
        return real_spin()

    def sample(population, k):
        calls.append(list(population))
        return real_sample(population, k)

    Percentages.spin_wheel, random.sample = spin, sample
    try:
        random.seed(seed)
        with contextlib.redirect_stdout(io.StringIO()):
            Velmora.Velmora_Percentage(*settings)
    finally:
        Percentages.spin_wheel, random.sample = real_spin, real_sample
    return calls


def replay(calls):
    spin, sample = Percentages.spin_wheel, random.sample
    for population in calls:
        if population is None:
            spin()
        else:
            sample(population, 3)


def timed(seed, work):
    random.seed(seed)
    started = time.perf_counter()
    work()
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    print(f"{'settings':<26}{'module s':>10}{'floor s':>10}{'python s':>10}"
          f"{'module/floor':>14}{'python/module':>15}")
    for settings in SETTINGS:
        seed = 1234
        calls = record_calls(settings, seed)
        module, floor, python = [], [], []
        sink = io.StringIO()
        for _ in range(options.rounds):
            # Interleaved rounds, so that the three see the same machine.
            with contextlib.redirect_stdout(sink):
                module.append(timed(seed, lambda: Velmora.Velmora_Percentage(*settings)))
            floor.append(timed(seed, lambda: replay(calls)))
            python.append(timed(seed, lambda: velmora_reference.estimate(*settings)))
        # The fastest round of each: noise on a shared machine only ever adds time.
        m, f, p = min(module), min(floor), min(python)
        spins = sum(1 for call in calls if call is None)
        print(f"{str(settings):<26}{m:>10.4f}{f:>10.4f}{p:>10.4f}{m / f:>14.3f}{p / m:>15.2f}"
              f"   ({spins} spins, {len(calls) - spins} draws)")
    print("target: module/floor <= 1.10")


if __name__ == "__main__":
    main()
