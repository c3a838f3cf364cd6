"""The session's module exact_chance: its figures against the strategy's own
estimates on the stand-in host, its answers where it computes nothing, and
Ctrl+C in the middle of a computation."""

import math
import os
import random
import signal
import subprocess
import sys
import unittest

from support import PYTHON

SESSION_MODULE_DIR = os.environ["VELMORA_SESSION_MODULE_DIR"]
sys.path.insert(0, SESSION_MODULE_DIR)
import exact_chance  # noqa: E402  (built beside the session, outside the shipped modules' folder)
import Velmora  # noqa: E402

GAMES = 10000


class AgainstTheEstimates(unittest.TestCase):
    def test_estimates_lie_within_four_standard_deviations_of_the_exact_chance(self):
        # base unit, initial balance, goal, loss limit
        settings = [
            (1, 100, 20, 50),
            (0.1, 100, 20, 50),
            (5, 100, 20, 50),
            (2, 50, 150, 100),
            (0.5, 30.25, 40.5, 25.0),
            (1, 100, 70, 60),
            (0.25, 20, 5, 100),
            (1, 100, 0, 50),     # no spin: 100.0 and 1
            (1, 100, 20, 2.5),   # no bet fits: 0.0 and 0
        ]
        for seed, (base_unit, initial_balance, goal, max_loss) in enumerate(settings):
            with self.subTest(settings=(base_unit, initial_balance, goal, max_loss)):
                exact = exact_chance.of_game(base_unit, initial_balance, goal, max_loss)
                self.assertIsNone(exact["not_computed"])
                random.seed(1000 + seed)
                estimate = Velmora.Velmora_Percentage(base_unit, initial_balance, goal, max_loss)
                p = exact["success"]
                deviation = 100 * math.sqrt(p * (1 - p) / GAMES)
                self.assertLessEqual(abs(estimate - 100 * p), 4 * deviation, (estimate, 100 * p))


class Answers(unittest.TestCase):
    def test_a_game_over_the_state_limit_is_not_computed(self):
        answer = exact_chance.of_game(1, 100, 20, 50, state_limit=10)
        self.assertEqual(answer, {"states": 10, "not_computed": "more than 10 states", "success": None,
                                  "final_balance": None, "spins": None})
        self.assertIsNone(exact_chance.of_game(1, 100, 20, 50)["not_computed"])

    def test_games_that_would_never_end_are_refused_as_the_game_refuses_them(self):
        cases = [
            ((0.001, 100, 20, 50), "of_game(): every bet is 0 at base_unit 0.001"),
            ((1, 100, math.inf, math.inf), "no balance could end the game, so it would never end"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(ValueError) as raised:
                    exact_chance.of_game(*arguments)
                self.assertIn(message, str(raised.exception))
                with self.assertRaises(ValueError):
                    Velmora.Velmora_Simulator(*arguments)

    def test_amounts_must_be_numbers(self):
        with self.assertRaisesRegex(TypeError, r"of_game\(\) argument 'goal' must be int or float, not str"):
            exact_chance.of_game(1, 100, "20", 50)
        with self.assertRaises(ValueError):
            exact_chance.of_game(1, 100, 20, 50, state_limit=0)

    def test_ctrl_c_stops_a_long_computation(self):
        # An infinite goal: the game's states never end, and the limit is
        # far off (without Ctrl+C the child says "finished" after a second
        # or more). The child says when it starts; one Ctrl+C comes after
        # that. Should it come before the call (while the child still
        # returns from its print, whose line is inside the try for that),
        # the call is not made and the test passes without proof, but never
        # fails for it.
        child_code = "\n".join([
            "import sys",
            f"sys.path.insert(0, {SESSION_MODULE_DIR!r})",
            "import exact_chance",
            "try:",
            "    print('computing', flush=True)",
            "    exact_chance.of_game(0.01, 1000, float('inf'), 1000, state_limit=20_000_000)",
            "except KeyboardInterrupt:",
            "    print('interrupted', flush=True)",
            "else:",
            "    print('finished', flush=True)",
        ])
        with subprocess.Popen([PYTHON, "-c", child_code], stdout=subprocess.PIPE, text=True) as child:
            try:
                self.assertEqual(child.stdout.readline(), "computing\n")
                child.send_signal(signal.SIGINT)
                self.assertEqual(child.stdout.read(), "interrupted\n")
                self.assertEqual(child.wait(), 0)
            finally:
                if child.poll() is None:
                    child.kill()


if __name__ == "__main__":
    unittest.main()
