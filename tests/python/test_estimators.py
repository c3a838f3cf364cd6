"""The success estimate over 10000 games, and the search for the best base unit."""

import functools
import itertools
import math
import random
import sys
import threading
import time
import unittest
import unittest.mock

import Corvanto
import Percentages
import Velmora
import velmora_reference

from support import captured_stdout, scripted_spins, seeded_runs

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"
BASE_UNIT_LINE = "Please wait while calculating the optimal base unit ...\n"


def exact_success(base_unit, initial_balance, goal, max_loss):
    """Exact chance of a won game for integer amounts on a fair wheel.

    The game is a Markov chain over (balance, losses in the cycle): with k
    losses so far, min(3 + 3k, 15) pockets are covered, whichever they are.
    """
    target, floor = initial_balance + goal, initial_balance - max_loss

    def stake(k):
        if k < 4:
            return 3 * (k + 1), base_unit
        return 15, base_unit * 2 ** (k - 3)

    @functools.lru_cache(maxsize=None)
    def chance(balance, k):
        pockets, per_pocket = stake(k)
        bet = pockets * per_pocket
        if not (balance >= floor + bet and balance < target):
            return 1.0 if balance >= target else 0.0
        win = pockets / 37
        return win * chance(balance - bet + 36 * per_pocket, 0) + (1 - win) * chance(balance - bet, k + 1)

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100000)
    try:
        return chance(initial_balance, 0)
    finally:
        sys.setrecursionlimit(limit)


class SuccessEstimate(unittest.TestCase):
    def test_prints_its_line_once_before_the_first_game(self):
        seen_at_first_spin = []

        def spin():
            if not seen_at_first_spin:
                seen_at_first_spin.append(out.getvalue())
            return random.randint(0, 36)

        with captured_stdout() as out, unittest.mock.patch.object(Percentages, "spin_wheel", spin):
            figure = Velmora.Velmora_Percentage(1, 100, 20, 50)
        self.assertEqual(out.getvalue(), PROBABILITY_LINE)
        self.assertEqual(seen_at_first_spin, [PROBABILITY_LINE])
        self.assertIsInstance(figure, float)
        self.assertTrue(0.0 < figure < 100.0)
        self.assertEqual(round(figure * 100), figure * 100)  # whole hundredths

    def test_games_that_never_spin(self):
        for args, figure in [((1, 100, 0, 50), 100.0), ((1, 100, -3, 50), 100.0), ((1, 100, 20, 2), 0.0),
                             ((2.5, 100.0, 20.0, 7.49), 0.0)]:
            with self.subTest(args=args), captured_stdout(), scripted_spins([]):
                result = Velmora.Velmora_Percentage(*args)
                self.assertEqual(result, figure)
                self.assertIs(type(result), float)

    def test_matches_the_plain_rendering_for_the_same_seed(self):
        for settings in [(1, 100, 20, 50), (0.1, 20.0, 4, 10)]:
            with self.subTest(settings=settings), captured_stdout():
                (module, module_state), (reference, reference_state) = seeded_runs(
                    7, lambda: Velmora.Velmora_Percentage(*settings),
                    lambda: velmora_reference.Velmora_Percentage(*settings))
                self.assertEqual(module, reference)
                self.assertEqual(module_state, reference_state)

    def test_agrees_with_the_exact_probability(self):
        for settings in [(1, 100, 20, 50), (2, 100, 60, 100)]:
            with self.subTest(settings=settings), captured_stdout():
                exact = 100 * exact_success(*settings)
                random.seed(20261222)
                estimates = [Velmora.Velmora_Percentage(*settings) for _ in range(4)]
                mean = sum(estimates) / len(estimates)
                standard_error = 100 * math.sqrt(exact / 100 * (1 - exact / 100) / (len(estimates) * 10000))
                self.assertLess(abs(mean - exact), 4.5 * standard_error, (estimates, exact))


class ProgressLines(unittest.TestCase):
    def test_go_through_the_print_that_the_host_put_in_place(self):
        shown = []
        with captured_stdout() as out, \
                unittest.mock.patch("builtins.print", lambda *args, **kwargs: shown.append((args, kwargs))), \
                unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [1]):
            # A goal of 0 is reached before any spin.
            Velmora.Velmora_Percentage(1, 100, 0, 50)
            Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 0, 50)
        self.assertEqual(shown, [((PROBABILITY_LINE[:-1],), {}), ((BASE_UNIT_LINE[:-1],), {})])
        self.assertEqual(out.getvalue(), "")


class OptimalBaseUnit(unittest.TestCase):
    def search(self, base_units, initial_balance, goal, max_loss):
        """Runs the search on a scripted candidate list; returns result, output and host calls."""
        asked = []

        def get_base_units(*args, **kwargs):
            asked.append((args, kwargs, out.getvalue()))
            return base_units

        with captured_stdout() as out, unittest.mock.patch.object(Corvanto, "get_base_units", get_base_units):
            result = Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD",
                                                       initial_balance, goal, max_loss)
        return result, out.getvalue(), asked

    def test_asks_the_host_once_after_its_line(self):
        random.seed(3)
        result, output, asked = self.search([1, 2], 100, 20, 50)
        self.assertEqual(output, BASE_UNIT_LINE)
        self.assertEqual(asked, [(("Stake", "Lightning Roulette", "USD"), {}, BASE_UNIT_LINE)])
        self.assertIn(result[0], (1, 2))
        self.assertIsInstance(result[1], float)

    def test_matches_the_plain_rendering_for_the_same_seed(self):
        with unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [0.5, 1, 5, 200]), \
                captured_stdout():
            (module, module_state), (reference, reference_state) = seeded_runs(
                11, lambda: Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50),
                lambda: velmora_reference.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50))
        self.assertEqual(module, reference)
        self.assertEqual(module_state, reference_state)

    def test_choice_among_figures(self):
        class Unit(float):
            pass

        first, second = Unit(-1.0), Unit(-2.0)
        cases = [
            # Nothing affordable: the first candidate, with no game played.
            ("nothing affordable", [500, 200], 100, 20, 50, 500, 0.0),
            # Every figure 0.0 (5 is affordable but its opening bet 15 exceeds
            # max_loss 10): the first candidate, though not affordable.
            ("all zero", [1000, 5], 100, 20, 10, 1000, 0.0),
            # Equal best figures go to the earliest candidate, as listed.
            ("tie", [first, second], 100, 0, 50, first, 100.0),
            # A candidate equal to goal, balance and limit is affordable.
            ("equal is affordable", [7], 7, 0.0, 7, 7, 0.0),
        ]
        for name, base_units, initial_balance, goal, max_loss, chosen, figure in cases:
            with self.subTest(name), scripted_spins([]):
                result, _, _ = self.search(base_units, initial_balance, goal, max_loss)
                self.assertIs(result[0], chosen)
                self.assertEqual(result[1], figure)
                self.assertIs(type(result[1]), float)

    def test_affordability_boundaries(self):
        # A candidate equal to one of goal, initial_balance and max_loss, the
        # other two loose, is estimated; just above, it is not. Every setting
        # has a goal above zero and an opening bet the loss limit allows, so
        # an estimated candidate's figure is above 0.0. Equality with max_loss
        # takes a negative unit: a positive one's opening bet of three units
        # is always above a limit of one unit.
        cases = [
            ("equal to goal", 5, (100, 5, 50), True), ("above goal", 5.01, (100, 5, 50), False),
            ("equal to initial_balance", 10, (10, 100, 1000), True),
            ("above initial_balance", 10.01, (10, 100, 1000), False),
            ("equal to max_loss", -1, (100, 5, -1), True), ("above max_loss", -0.99, (100, 5, -1), False),
        ]
        for name, candidate, (initial_balance, goal, max_loss), affordable in cases:
            with self.subTest(name):
                ((result, _, _), _), (figure, _) = seeded_runs(
                    8, lambda: self.search([candidate], initial_balance, goal, max_loss),
                    lambda: velmora_reference.estimate(candidate, initial_balance, goal, max_loss) if affordable
                    else 0.0)
                self.assertEqual(result, (candidate, figure))
                self.assertEqual(figure > 0.0, affordable)

    def test_affordable_candidate_is_estimated(self):
        # 2 == goal == initial_balance == max_loss: estimated, so spins happen.
        spins = []
        with unittest.mock.patch.object(Percentages, "spin_wheel", lambda: spins.append(1) or 36):
            result, output, _ = self.search([2], 2, 2, 2)
        self.assertEqual(output, BASE_UNIT_LINE)
        self.assertEqual(result, (2, 0.0))
        self.assertEqual(len(spins), 0)  # opening bet 6 exceeds the limit of 2
        with unittest.mock.patch.object(Percentages, "spin_wheel", lambda: spins.append(1) or 2):
            result, _, _ = self.search([1], 10, 1, 10)
        self.assertEqual(result, (1, 100.0))
        self.assertEqual(len(spins), 10000)

    def test_empty_candidate_list_is_an_error(self):
        with self.assertRaises(ValueError) as raised:
            self.search([], 100, 20, 50)
        self.assertEqual(str(raised.exception), "max() iterable argument is empty")

    def test_host_errors_reach_the_caller(self):
        failure = ConnectionError("host gone")

        def get_base_units(*args):
            raise failure

        with unittest.mock.patch.object(Corvanto, "get_base_units", get_base_units), captured_stdout():
            with self.assertRaises(ConnectionError) as raised:
                Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 20, 50)
        self.assertIs(raised.exception, failure)


def heartbeats_beside(work, seconds=1.0):
    """Passes of a 1 ms heartbeat thread per second while `work` runs again and again for `seconds`."""
    passes = 0
    started, stop = threading.Event(), threading.Event()

    def heartbeat():
        nonlocal passes
        started.set()
        while not stop.is_set():
            time.sleep(0.001)
            passes += 1

    thread = threading.Thread(target=heartbeat)
    thread.start()
    try:
        started.wait()
        first, begin = passes, time.monotonic()
        while time.monotonic() - begin < seconds:
            work()
        last, elapsed = passes, time.monotonic() - begin
    finally:
        stop.set()
        thread.join()
    return (last - first) / elapsed


class OtherThreads(unittest.TestCase):
    # Beside an estimate, another thread runs about as often as beside the
    # plain rendering, which the interpreter switches out every switch
    # interval. Both are measured side by side, twice in turn, so that a
    # busy machine slows both alike.
    def test_a_heartbeat_thread_keeps_beating_during_estimates(self):
        settings = (1, 100, 20, 50)
        spin_wheels = {
            "stand-in": lambda: Percentages.spin_wheel,
            "C builtin": lambda: itertools.cycle(range(37)).__next__,
        }
        for name, spin_wheel in spin_wheels.items():
            with self.subTest(spin_wheel=name):
                module_rate = plain_rate = 0.0
                for _ in range(2):
                    with unittest.mock.patch.object(Percentages, "spin_wheel", spin_wheel()), captured_stdout():
                        plain_rate += heartbeats_beside(lambda: velmora_reference.estimate(*settings))
                        module_rate += heartbeats_beside(lambda: Velmora.Velmora_Percentage(*settings))
                self.assertGreater(plain_rate, 0)
                self.assertGreaterEqual(module_rate, plain_rate / 4,
                                        f"per second: {module_rate / 2:.0f} beside the module, "
                                        f"{plain_rate / 2:.0f} beside the plain rendering")

if __name__ == "__main__":
    unittest.main()
