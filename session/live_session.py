"""One whole live play of Velmora on the virtual table, at virtual speed."""

import json
import os
import sys
import time

STAND_INS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "stand_ins")

# The table's seed and the player's settings, with the reason for the amounts.
SEED = 9
CASINO, TABLE, CURRENCY = "Stake", "Lightning Roulette", "USD"
BASE_UNIT, INITIAL_BALANCE, GOAL, MAX_LOSS = 1, 200, 30, 150
WHY_THESE_AMOUNTS = (f"{INITIAL_BALANCE} / {GOAL} / {MAX_LOSS} rather than the estimates' 100 / 20 / 50, since a loss "
                     f"limit of {MAX_LOSS} lets a cycle's bet grow to 18 pockets (72 on its sixth spin, 132 in all), "
                     "where 50 stops a cycle after its fourth loss (30 lost)")
TO_ADDR = "player@example.com"
TABLE_LIMITS = (100, 1000, 2000)


def settings() -> dict:
    """The play's own settings, as a person would read them."""
    return {
        "casino": CASINO,
        "table": TABLE,
        "currency": CURRENCY,
        "base unit": BASE_UNIT,
        "starting balance": INITIAL_BALANCE,
        "goal": f"{GOAL} (the play stops once the balance reaches {INITIAL_BALANCE + GOAL})",
        "loss limit": f"{MAX_LOSS} (the play stops before a bet would take the balance below "
                      f"{INITIAL_BALANCE - MAX_LOSS})",
        "largest stake on one pocket": TABLE_LIMITS[0],
        "seed of the table's wheel": SEED,
        "why these amounts": WHY_THESE_AMOUNTS,
    }


def run(module_dir: str, out_dir: str) -> dict:
    """Plays one session into out_dir and returns its summary."""
    for folder in (os.path.abspath(STAND_INS), module_dir):
        if folder not in sys.path:
            sys.path.insert(0, folder)
    import Corvanto
    import Live_Graph
    import Velmora
    from virtual_clock import VirtualClock

    os.makedirs(out_dir, exist_ok=True)
    # From now on, so that the stored date is the day the play ends: today, or tomorrow just before midnight.
    clock = VirtualClock(start=time.time())
    table = Corvanto.configure(seed=SEED, clock=clock, session_dir=out_dir, max_bets=TABLE_LIMITS, light_polls=2)
    # The chart is drawn last, after the play stored its record and its outcome.
    Live_Graph.configure(out_dir, goal=GOAL, max_loss=MAX_LOSS, outcome=lambda: table.record["outcome"])
    graphs_before = len(Live_Graph.graphs)

    started = time.perf_counter()
    with clock.installed():
        Velmora.Velmora_Strategy(CASINO, TABLE, CURRENCY, BASE_UNIT, INITIAL_BALANCE, GOAL, MAX_LOSS, None, TO_ADDR,
                                 "session", True)
    wall_seconds = time.perf_counter() - started

    clicks_path = table.save_clicks()

    with open(table.files["save_data.json"], encoding="utf-8") as file:
        record = json.load(file)
    with open(table.files["save_balance_1.json"], encoding="utf-8") as file:
        spins = json.load(file)
    chart = Live_Graph.graphs[graphs_before:][-1]
    return {
        "spins": spins[-1],
        "bets": len(spins) - 1,
        "outcome": record["outcome"],
        "initial_balance": record["initial_balance"],
        "final_balance": record["final_balance"],
        # What the chips on the table won and cost, counted by the table itself.
        "table_balance": INITIAL_BALANCE + table.net_cents / 100,
        "total_time": record["total_time"],
        "virtual_seconds": round(clock.elapsed, 2),
        "wall_seconds": round(wall_seconds, 4),
        "paths": {
            "chart": chart.path,
            "record": table.files["save_data.json"],
            "spins": table.files["save_balance_1.json"],
            "balances": table.files["save_balance_2.json"],
            "mail": table.files["send_email.eml"],
            "clicks": clicks_path,
        },
    }
