"""The exact chance of the main job's settings, side by side with the estimates it stands beside.

The main job asks for the exact chance seven times: the success estimate's
base unit and each base unit of the search, at a balance of 100, a goal of
20 and a loss limit of 50. Each round times all seven exact figures and,
right after them, the seven 10000-game estimates of the same settings
(Velmora_Percentage, the stand-in's spin_wheel, the same seed in every
round); the median of the rounds' paired ratios and the fastest round of
each are printed. The target is the exact figures of those settings in
under 50 ms in all; the verdict is taken on the median round.

Run: cmake --preset default && cmake --build --preset bench
"""

import argparse
import contextlib
import io
import random
import statistics
import sys
import time

import Corvanto
import Velmora

INITIAL_BALANCE, GOAL, MAX_LOSS = 100, 20, 50
BASE_UNIT = 1
CASINO, TABLE, CURRENCY = "Stake", "Lightning Roulette", "USD"
TARGET_SECONDS = 0.050
SEED = 2026


def exact_round(exact_chance, base_units):
    started = time.perf_counter()
    for base_unit in base_units:
        answer = exact_chance.of_game(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS)
        if answer["not_computed"] is not None:
            sys.exit(f"base unit {base_unit}: not computed: {answer['not_computed']}")
    return time.perf_counter() - started


def estimate_round(base_units):
    random.seed(SEED)
    started = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        for base_unit in base_units:
            Velmora.Velmora_Percentage(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--session-modules", required=True, help="folder of the session's module exact_chance")
    parser.add_argument("--rounds", type=int, default=15)
    options = parser.parse_args()
    sys.path.insert(0, options.session_modules)
    import exact_chance

    base_units = [BASE_UNIT, *Corvanto.get_base_units(CASINO, TABLE, CURRENCY)]
    states = {base_unit: exact_chance.of_game(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS)["states"]
              for base_unit in base_units}
    exact_times, estimate_times, ratios = [], [], []
    for _ in range(options.rounds):
        exact_seconds = exact_round(exact_chance, base_units)
        estimate_seconds = estimate_round(base_units)
        exact_times.append(exact_seconds)
        estimate_times.append(estimate_seconds)
        ratios.append(estimate_seconds / exact_seconds)

    print(f"Exact chance of the main job's settings (balance {INITIAL_BALANCE}, goal {GOAL}, loss limit "
          f"{MAX_LOSS}), base units {base_units}; states per base unit: "
          + ", ".join(f"{unit}: {count}" for unit, count in states.items()))
    print(f"  exact figures, all {len(base_units)}: fastest {1000 * min(exact_times):.3f} ms, "
          f"median {1000 * statistics.median(exact_times):.3f} ms")
    print(f"  10000-game estimates, all {len(base_units)}: fastest {1000 * min(estimate_times):.1f} ms, "
          f"median {1000 * statistics.median(estimate_times):.1f} ms")
    print(f"  the estimates take {statistics.median(ratios):.0f} times as long as the exact figures "
          f"(median of {options.rounds} paired rounds)")
    median = statistics.median(exact_times)
    verdict = "met" if median < TARGET_SECONDS else "MISSED"
    print(f"  target: the exact figures in under {1000 * TARGET_SECONDS:.0f} ms: {verdict} "
          f"({1000 * median:.3f} ms, median round)")


if __name__ == "__main__":
    main()
