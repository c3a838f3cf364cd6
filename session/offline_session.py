"""The offline session: the strategy and its installer on the stand-in host.

It asks the strategy for its success estimate and its best base unit for
example settings, plays one whole live session on the virtual table at
virtual speed, and registers the strategy in a copy of a sample index.html.
"""

import argparse
import os
import random
import sys
import time

SESSION_DIR = os.path.dirname(os.path.abspath(__file__))

# Example settings of a player: casino, table and currency of the host's
# base-unit table, and the amounts of the session.
CASINO, TABLE, CURRENCY = "Stake", "Lightning Roulette", "USD"
INITIAL_BALANCE, GOAL, MAX_LOSS, BASE_UNIT = 100, 20, 50, 1


def estimates():
    import Velmora

    print(f"Settings: balance {INITIAL_BALANCE}, goal {GOAL}, loss limit {MAX_LOSS} "
          f"at {CASINO} / {TABLE} ({CURRENCY})")
    started = time.perf_counter()
    percentage = Velmora.Velmora_Percentage(BASE_UNIT, INITIAL_BALANCE, GOAL, MAX_LOSS)
    print(f"Success estimate with base unit {BASE_UNIT}: {percentage}% of 10000 games "
          f"({time.perf_counter() - started:.2f} s)")
    started = time.perf_counter()
    base_unit, best = Velmora.Velmora_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, INITIAL_BALANCE, GOAL, MAX_LOSS)
    print(f"Best base unit: {base_unit} with {best}% ({time.perf_counter() - started:.2f} s)")


def live_session(module_dir, out_dir):
    import live_session

    summary = live_session.run(module_dir, out_dir)
    paths = summary.pop("paths", {})
    print("Live session on the virtual table:")
    for key, value in summary.items():
        print(f"  {key.replace('_', ' ')}: {value}")
    print("Written:")
    for what, path in paths.items():
        print(f"  {what}: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", required=True, help="folder of the built modules")
    parser.add_argument("--out", required=True, help="folder for what the session writes")
    parser.add_argument("--seed", type=int, default=2026, help="seed of the simulated spins")
    options = parser.parse_args()

    sys.path[:0] = [options.modules, os.path.join(os.path.dirname(SESSION_DIR), "stand_ins"), SESSION_DIR]
    os.makedirs(options.out, exist_ok=True)
    random.seed(options.seed)

    print("== Estimates")
    estimates()
    print("\n== Live play")
    live_session(options.modules, os.path.join(options.out, "live"))
    print("\n== Installer")
    import register_strategy

    register_strategy.run(options.modules, os.path.join(options.out, "installer"))


if __name__ == "__main__":
    main()
