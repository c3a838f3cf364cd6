"""Live play of the module against the plain Python rendering, on a few hundred random scripted tables."""

import collections
import random
import unittest

import Corvanto
import live_reference
import Velmora
from live_table import ScriptedTable, play

TABLES = 300
CHIPS = [0.1, 0.25, 0.5, 1, 2, 5, 10, 25, 1.5]


class HostError(Exception):
    pass


def sections(pocket):
    if pocket in Corvanto.WHEEL:
        return Corvanto.neighbourhood(pocket, 3)
    return [26, pocket, 0]


def random_results(rng, count, off_wheel):
    """Pockets that often land near the one before, so that sections overlap and bets win."""
    pockets = [rng.choice(Corvanto.WHEEL)]
    for _ in range(count):
        if off_wheel and rng.random() < 0.05:
            pockets.append(37)
        elif rng.random() < 0.5:
            position = Corvanto.WHEEL.index(pockets[-1] if pockets[-1] != 37 else 0)
            pockets.append(Corvanto.WHEEL[(position + rng.randint(-4, 4)) % 37])
        else:
            pockets.append(rng.choice(Corvanto.WHEEL))
    return pockets


def random_table(seed):
    """The same seed gives the same table, answering the same calls the same way."""
    rng = random.Random(seed)
    answers = random.Random(seed ^ 0x5EED)
    p_bet, p_closed = rng.choice([(1.0, 1.0), (0.8, 0.7), (0.5, 0.5)])

    def combination(stake):
        if answers.random() < 0.08:
            return {}
        chips = answers.sample(CHIPS, answers.randint(1, 3))
        return {chip: answers.randint(0, 3) for chip in chips}

    fail = {}
    if rng.random() < 0.08:
        operation = rng.choice(["can_I_bet", "result_check", "click_on_the_wheel", "find_best_combination",
                                "save_data", "send_email", "wheel_sections"])
        fail[operation] = (rng.randint(1, 4), HostError(operation))
    return ScriptedTable(
        random_results(rng, 400, off_wheel=rng.random() < 0.1),
        can_I_bet=lambda: answers.random() < p_bet,
        bet_time_closed=lambda: answers.random() < p_closed,
        combination=combination,
        max_bets=(rng.choice([1, 4.5, 5, 10, 100, 1000]), 5000),
        light=rng.choice([0, 0, 1, 3]),
        sections=sections,
        fail=fail,
    )


def random_arguments(seed):
    rng = random.Random(seed)
    return (
        rng.choice(["Stake", "Stake_us", "Evolution"]),
        "Lightning Roulette",
        rng.choice(["USD", "SC"]),
        rng.choice([1, 2, 3, 5, 0.1, 0.25, 0.5, 0.3, 1.5, 0.05, 0.01]),
        rng.choice([100, 250, 1000, 100.125, 250.5, 99.99]),
        rng.choice([0, 5, 20, 50, 12.5, 100.005]),
        rng.choice([2, 30, 50, 100.25, 500, 900]),
        rng.choice([None, 7, "any"]),
        "player@example.com",
        rng.choice(["v1", 2]),
        rng.choice([True, False]),
    )


def outcome_of(strategy, seed):
    table = random_table(seed)
    try:
        play(strategy, table, *random_arguments(seed))
        error = None
    except Exception as raised:  # the module and the reference must fail alike
        error = (type(raised).__name__, str(raised))
    return table.log, error


def first_difference(module_log, reference_log):
    """Where the logs part, with a little context; a full diff of logs this long would take ages."""
    for index, (ours, theirs) in enumerate(zip(module_log, reference_log)):
        if ours != theirs:
            return index, module_log[max(0, index - 3):index + 2], reference_log[max(0, index - 3):index + 2]
    if len(module_log) != len(reference_log):
        shorter = min(len(module_log), len(reference_log))
        return shorter, module_log[shorter:shorter + 3], reference_log[shorter:shorter + 3]
    return None


class Differential(unittest.TestCase):
    def test_module_plays_as_the_reference(self):
        seen = collections.Counter()
        for seed in range(TABLES):
            module_log, module_error = outcome_of(Velmora.Velmora_Strategy, seed)
            reference_log, reference_error = outcome_of(live_reference.Velmora_Strategy, seed)
            with self.subTest(seed=seed):
                self.assertEqual(first_difference(module_log, reference_log), None)
                self.assertEqual(module_error, reference_error)
            seen.update(entry[0] for entry in module_log)
            seen.update(entry[1][0][7] for entry in module_log if entry[0] == "Corvanto.save_data")
            seen[module_error[0] if module_error else "finished"] += 1
        # The tables reach every placement, every outcome and the failures that matter.
        for kind in ["Corvanto.click_on_number", "Corvanto.click_at_repeat", "Corvanto.click_at_double",
                     "update_graph", "Corvanto.mute", "Won", "Lost", "Table Limit", "Tied", "finished",
                     "HostError", "ValueError", "RuntimeError"]:
            self.assertGreater(seen[kind], 0, kind)


if __name__ == "__main__":
    unittest.main()
