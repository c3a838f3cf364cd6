"""The offline session: the strategy and its installer on the stand-in host.

It asks the strategy for its success estimate and its best base unit for
example settings and sets each figure beside the exact chance of a fair
wheel (drawn in estimates.svg), plays one whole live session on the virtual
table at virtual speed, and registers the strategy in a copy of a sample
index.html.
"""

import argparse
import contextlib
import importlib.machinery
import io
import os
import random
import shutil
import sys
import time

SESSION_DIR = os.path.dirname(os.path.abspath(__file__))
OUTPUT_MARKER = ".offline-session"
MODULE_NAMES = ("Velmora", "Add_strategy_Velmora")

# Example settings of a player: casino, table and currency of the host's
# base-unit table, and the amounts of the session.
CASINO, TABLE, CURRENCY = "Stake", "Lightning Roulette", "USD"
INITIAL_BALANCE, GOAL, MAX_LOSS, BASE_UNIT = 100, 20, 50, 1


def estimates(out_dir):
    import Corvanto
    import Velmora
    import estimates_chart

    print(f"Settings: balance {INITIAL_BALANCE}, goal {GOAL}, loss limit {MAX_LOSS} "
          f"at {CASINO} / {TABLE} ({CURRENCY})")
    started = time.perf_counter()
    percentage = Velmora.Velmora_Percentage(BASE_UNIT, INITIAL_BALANCE, GOAL, MAX_LOSS)
    print(f"Success estimate with base unit {BASE_UNIT}: {percentage}% of 10000 games reached the goal "
          f"({time.perf_counter() - started:.2f} s)")
    single = estimates_chart.Figure(BASE_UNIT, percentage, exact_figures(BASE_UNIT))
    print(f"  {single.exact_note()}")
    print("  (exact: the chance of a game on a fair wheel; band: where 95% of 10000-game estimates fall)")

    searched_from = random.getstate()
    started = time.perf_counter()
    base_unit, best = Velmora.Velmora_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, INITIAL_BALANCE, GOAL, MAX_LOSS)
    seconds = time.perf_counter() - started
    figures = candidate_figures(Corvanto, Velmora, searched_from)
    if (base_unit, best) != max(figures, key=lambda figure: figure[1]):
        raise RuntimeError(f"the candidates' figures {figures} do not give the search's result {(base_unit, best)}")
    candidates = [estimates_chart.Figure(candidate, figure, exact_figures(candidate) if affordable(candidate) else None)
                  for candidate, figure in figures]
    print("Base units the host offers, with the share of 10000 games that reached the goal:")
    for candidate in candidates:
        print(f"  {candidate.base_unit}: {candidate.estimate}%  {candidate.exact_note()}"
              + ("  <- the best" if candidate.base_unit == base_unit else ""))
    print("  (each figure comes from its own 10000 games, so two estimates of one base unit differ by about a point)")
    print(f"Best base unit: {base_unit} with {best}% of 10000 games reaching the goal ({seconds:.2f} s)")
    print(f"  {estimates_chart.pick_note(candidates, base_unit)}")
    print(f"Expected final balance of a game, from {INITIAL_BALANCE} {CURRENCY} with the goal at "
          f"{INITIAL_BALANCE + GOAL} {CURRENCY} (+{GOAL}) and the loss floor at {INITIAL_BALANCE - MAX_LOSS} "
          f"{CURRENCY} (-{MAX_LOSS}):")
    for candidate in candidates:
        print(f"  {candidate.base_unit}: {balance_note(candidate)}")
    print("  (the exact figures assume a fair single-zero wheel, as the stand-in's spin_wheel is; a host's own "
          "spin_wheel may differ)")
    path = os.path.join(out_dir, estimates_chart.CHART_FILE)
    estimates_chart.write(path, candidates, single, base_unit, settings_title())
    print(f"Written: {path}, the success chance against the base unit, exact and estimated")


def settings_title():
    return (f"balance {INITIAL_BALANCE}, goal {GOAL}, loss limit {MAX_LOSS} ({CURRENCY}), "
            f"{CASINO} / {TABLE}")


def affordable(candidate):
    """Whether the search plays games with the candidate: as it tests it."""
    return candidate <= GOAL and candidate <= INITIAL_BALANCE and candidate <= MAX_LOSS


def exact_figures(base_unit):
    import exact_chance

    return exact_chance.of_game(base_unit, INITIAL_BALANCE, GOAL, MAX_LOSS)


def balance_note(figure):
    """The expected final balance of a game, and what a game costs on average."""
    if not figure.computed:
        return "not computed"
    final = figure.exact["final_balance"]
    return (f"{final:.2f} {CURRENCY}, {final - INITIAL_BALANCE:+.2f} {CURRENCY} a game, "
            f"{figure.exact['spins']:.1f} spins on average")


def candidate_figures(Corvanto, Velmora, searched_from):
    """(base unit, figure) of every candidate, as the search found them.

    Each candidate is run through the module's own search alone, from the
    generator state the whole search started with, so its games draw the
    same spins as they did in the search; a candidate that the search does
    not estimate (larger than the goal, the balance or the loss limit) gets
    its 0.0 from the search too. The progress lines of these runs are left out.
    """
    candidates = Corvanto.get_base_units(CASINO, TABLE, CURRENCY)
    offered = Corvanto.get_base_units
    random.setstate(searched_from)
    figures = []
    try:
        for candidate in candidates:
            Corvanto.get_base_units = lambda casino, table, currency, alone=candidate: [alone]
            with contextlib.redirect_stdout(io.StringIO()):
                figures.append(Velmora.Velmora_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, INITIAL_BALANCE, GOAL,
                                                                 MAX_LOSS))
    finally:
        Corvanto.get_base_units = offered
    return figures


# What each file of the live play holds.
WRITTEN = {
    "chart": "the balance chart, with the goal, the loss floor and where the play stopped",
    "record": "the stored record, each field by name",
    "spins": "the spin number of each point of the chart",
    "balances": "the balance at each point of the chart",
    "mail": "the results mail",
    "clicks": "every click on the table: the operation, its arguments by name, and whether the table took it",
}


def live_session(module_dir, out_dir):
    import Live_Graph
    import live_session

    print("Settings of the play:")
    for key, value in live_session.settings().items():
        print(f"  {key}: {value}")
    summary = live_session.run(module_dir, out_dir)
    print("Outcome:")
    reason = Live_Graph.STOP_REASONS.get(summary["outcome"])
    print(f"  {summary['outcome']} after {summary['bets']} bets over {summary['spins']} spins"
          + (f": {reason}" if reason else ""))
    print(f"  final balance: {summary['final_balance']} (started at {summary['initial_balance']})")
    print(f"  table balance: {summary['table_balance']}")
    print("    (the starting balance plus what the chips on the table won, less what they cost, as the virtual")
    print("    table counts it itself; it matches the final balance when the strategy kept its books right)")
    print(f"  playing time as stored: {summary['total_time']}; {summary['virtual_seconds']} virtual seconds, "
          f"{summary['wall_seconds']} s of real time")
    print(f"Written into {out_dir}:")
    width = max(len(os.path.basename(path)) for path in summary["paths"].values())
    for what, path in summary["paths"].items():
        print(f"  {os.path.basename(path):{width}}  {WRITTEN[what]}")


def check_modules(module_dir):
    """Stops the session before it starts when module_dir lacks a module
    that this interpreter can load, rather than one found elsewhere on the
    path or an import error halfway through."""
    missing = [name for name in MODULE_NAMES
               if not any(os.path.isfile(os.path.join(module_dir, name + suffix))
                          for suffix in importlib.machinery.EXTENSION_SUFFIXES)]
    if missing:
        version = ".".join(map(str, sys.version_info[:2]))
        sys.exit(f"{module_dir} holds no module {' and no module '.join(missing)} that Python {version} loads "
                 f"(a file named {missing[0]}{importlib.machinery.EXTENSION_SUFFIXES[0]}): give the folder of the "
                 "built modules to --modules, such as build/default/modules after "
                 "cmake --workflow --preset session")


def check_session_module(folder):
    """Stops the session before it starts when folder lacks its own module
    exact_chance, which the build puts beside, never among, the shipped ones."""
    if not any(os.path.isfile(os.path.join(folder, "exact_chance" + suffix))
               for suffix in importlib.machinery.EXTENSION_SUFFIXES):
        sys.exit(f"{folder} holds no module exact_chance: give the folder of the session's own module to "
                 "--session-modules, such as build/default/session-modules after cmake --workflow --preset session")


def clear_output(out_dir):
    """Empties the session's own folder of the previous session's files.

    A folder is emptied only when it is empty or was made by a session (it
    holds the marker file), so a mistaken --out never deletes anything else.
    """
    marker = os.path.join(out_dir, OUTPUT_MARKER)
    if os.path.isdir(out_dir) and os.listdir(out_dir):
        if not os.path.isfile(marker):
            sys.exit(f"{out_dir} is not the folder of an earlier session ({OUTPUT_MARKER} is missing): "
                     "give an empty or new folder to --out")
        shutil.rmtree(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    with open(marker, "w", encoding="utf-8") as file:
        file.write("Written by the offline session, which empties this folder each time it runs.\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", required=True, help="folder of the built modules")
    parser.add_argument("--session-modules",
                        help="folder of the session's own module exact_chance (never installed into a host); "
                             "session-modules beside the --modules folder unless given")
    parser.add_argument("--out", required=True, help="folder for what the session writes")
    parser.add_argument("--seed", type=int, default=2026, help="seed of the simulated spins")
    options = parser.parse_args()

    check_modules(options.modules)
    if options.session_modules is None:
        options.session_modules = os.path.join(os.path.dirname(os.path.abspath(options.modules)), "session-modules")
    check_session_module(options.session_modules)
    sys.path[:0] = [options.modules, os.path.join(os.path.dirname(SESSION_DIR), "stand_ins"), SESSION_DIR,
                    options.session_modules]
    clear_output(options.out)
    print(f"The session writes into {options.out}")
    random.seed(options.seed)

    print("== Estimates")
    estimates(options.out)
    print("\n== Live play")
    live_session(options.modules, os.path.join(options.out, "live"))
    print("\n== Installer")
    import register_strategy

    register_strategy.run(options.modules, os.path.join(options.out, "installer"))


if __name__ == "__main__":
    main()
