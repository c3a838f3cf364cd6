"""One simulated game: the progression against scripted and seeded spins."""

import math
import random
import textwrap
import unittest
import unittest.mock

import Corvanto
import Percentages
import Velmora
import velmora_reference

from support import captured_stdout, recorded_samples, run_python, scripted_spins, seeded_runs


def first_candidates(population, k):
    """A predictable random.sample: the lowest k candidates."""
    return list(population[:k])


class WorkedGames(unittest.TestCase):
    """Scripted spins, with random.sample drawing the lowest candidates."""

    # (base_unit, initial_balance, goal, max_loss, spins, outcome, sample calls)
    CASES = [
        # The opening bet of 3 wins: 100 - 3 + 36 = 133.
        ("opening win", (1, 100, 20, 50), [2], "yes", 0),
        # A balance exactly at the target ends the game as won.
        ("target reached exactly", (1, 100, 33, 50), [3], "yes", 0),
        # 97 >= 96 spins again; 91 < 90 + 9 stops, only 9 lost.
        ("two losses", (1, 100, 20, 10), [36, 36], "no", 2),
        # Balance equal to the floor plus the bet still plays that spin.
        ("floor plus bet plays", (1, 100, 20, 3), [36], "no", 1),
        # 3+6+9+12+30 lost, then 60 on the same 15 pockets: 40 >= -20 + 60.
        ("fifteen pockets double", (1, 100, 20, 120), [36, 36, 36, 36, 36, 36], "no", 4),
        # ... and a win at 60 on 15 pockets pays 36 x 4: 40 - 60 + 144 = 124.
        ("win at sixty", (1, 100, 20, 120), [36, 36, 36, 36, 36, 14], "yes", 4),
        ("goal zero", (1, 100, 0, 50), [], "yes", 0),
        ("goal negative", (1, 100, -5, 50), [], "yes", 0),
        ("loss limit below opening bet", (1, 100, 20, 2), [], "no", 0),
        ("float amounts", (0.5, 10.0, 5.5, 3.0), [1], "yes", 0),
        ("float amounts lose", (0.5, 10.0, 5.5, 3.0), [0], "no", 1),
    ]

    def test_games(self):
        for name, args, spins, outcome, sample_calls in self.CASES:
            # The recorder wraps the predictable sample, so it sees every draw.
            with self.subTest(name), unittest.mock.patch.object(random, "sample", first_candidates), \
                    recorded_samples() as samples:
                with scripted_spins(spins) as wheel:
                    self.assertEqual(Velmora.Velmora_Simulator(*args), outcome)
                self.assertEqual(wheel.calls, len(spins))
                self.assertEqual(len(samples), sample_calls)
                drawn_by_module = samples[:]
                samples.clear()
                self.assertEqual(velmora_game_with(args, spins), outcome)
                self.assertEqual(drawn_by_module, samples)

    def test_added_pockets_are_drawn_from_fresh_ascending_candidates(self):
        drawn = []

        def sample(population, k):
            drawn.append(list(population))
            return [population[-1], population[0], population[5]]

        # Four losses cover 15 pockets; the fifth only doubles.
        with scripted_spins([36, 35, 34, 33, 32]), unittest.mock.patch.object(random, "sample", sample):
            self.assertEqual(Velmora.Velmora_Simulator(1, 100, 20, 100), "no")
        covered = {1, 2, 3}
        for population in drawn:
            self.assertEqual(population, [pocket for pocket in range(37) if pocket not in covered])
            covered |= {population[-1], population[0], population[5]}
        self.assertEqual(len(drawn), 4)
        self.assertEqual(len(covered), 15)
        self.assertIn(0, drawn[0])

    def test_win_resets_to_the_opening_pockets(self):
        drawn = []

        def sample(population, k):
            drawn.append(list(population))
            return [0, 4, 5]

        # 4 was added after the first loss and wins; after the reset 5 loses
        # and is drawn again; 2 then wins at 154.
        with scripted_spins([36, 4, 5, 2]), unittest.mock.patch.object(random, "sample", sample):
            self.assertEqual(Velmora.Velmora_Simulator(1, 100, 50, 15), "yes")
        opening_candidates = [pocket for pocket in range(37) if pocket not in (1, 2, 3)]
        self.assertEqual(drawn[:2], [opening_candidates, opening_candidates])


def velmora_game_with(args, spins):
    """The plain rendering of the game, on the same script."""
    with scripted_spins(spins):
        return velmora_reference.Velmora_Simulator(*args)


class PocketMatching(unittest.TestCase):
    def test_pockets_match_as_python_equality_does(self):
        class Seven:
            def __eq__(self, other):
                return other == 2

        # A win ends the game at 133; a loss ends it at 97 (max_loss 3).
        cases = [(2, "yes"), (2.0, "yes"), (True, "yes"), ("2", "no"), (None, "no"), (2 ** 70, "no"),
                 (-1, "no"), (37, "no"), (Seven(), "yes")]
        for pocket, outcome in cases:
            with self.subTest(pocket=pocket), scripted_spins([pocket]), \
                    unittest.mock.patch.object(random, "sample", first_candidates):
                self.assertEqual(Velmora.Velmora_Simulator(1, 100, 20, 3), outcome)

    def test_equality_errors_propagate(self):
        class Broken:
            def __eq__(self, other):
                raise LookupError("no comparison")

        with scripted_spins([Broken()]), self.assertRaisesRegex(LookupError, "no comparison"):
            Velmora.Velmora_Simulator(1, 100, 20, 50)


class Faults(unittest.TestCase):
    def test_zero_opening_bet_is_refused_instead_of_hanging(self):
        for base_unit in (0, 0.0, 0.001, -0.001):
            with self.subTest(base_unit=base_unit), scripted_spins([]) as wheel:
                refusal = r"every bet is 0 at base_unit .* \(round\(3 \* base_unit, 2\) is 0\)"
                with self.assertRaisesRegex(ValueError, refusal):
                    Velmora.Velmora_Simulator(base_unit, 100, 20, 50)
                self.assertEqual(wheel.calls, 0)
        # Games that never spin still answer.
        with scripted_spins([]):
            self.assertEqual(Velmora.Velmora_Simulator(0, 100, 0, 50), "yes")
            self.assertEqual(Velmora.Velmora_Simulator(0.001, 100, 20, -1), "no")

    def test_zero_bets_are_refused_with_the_smallest_base_unit_that_plays(self):
        smallest = 0.0016666666666666668
        refusal = ("{}(): every bet is 0 at base_unit {!r} (round(3 * base_unit, 2) is 0), so no spin could "
                   "change the balance and the game would never end; the smallest base unit that plays is "
                   "0.0016666666666666668")
        below = math.nextafter(smallest, 0)
        calls = [
            ("Velmora_Simulator", lambda: Velmora.Velmora_Simulator(below, 100, 20, 50)),
            ("Velmora_Percentage", lambda: Velmora.Velmora_Percentage(below, 100, 20, 50)),
            ("Velmora_Optimal_Base_Unit", lambda: Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50)),
        ]
        for entry_point, call in calls:
            with self.subTest(entry_point=entry_point), captured_stdout(), \
                    unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [below]):
                with self.assertRaises(ValueError) as raised:
                    call()
                self.assertEqual(str(raised.exception), refusal.format(entry_point, below))
        # The smallest base unit named plays: its bets of 0.01 and 0.02 reach the loss floor.
        random.seed(7)
        self.assertEqual(Velmora.Velmora_Simulator(smallest, 100, 20, 0.05), "no")

    def test_a_game_without_bounds_is_refused_with_the_entry_point_named(self):
        inf = math.inf
        refusal = ("{}(): initial_balance + goal is inf and initial_balance - max_loss is -inf: "
                   "no balance could end the game, so it would never end")
        calls = [
            ("Velmora_Simulator", lambda: Velmora.Velmora_Simulator(1, 100, inf, inf)),
            ("Velmora_Percentage", lambda: Velmora.Velmora_Percentage(1, 100, inf, inf)),
            ("Velmora_Optimal_Base_Unit", lambda: Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 100, inf, inf)),
        ]
        for entry_point, call in calls:
            with self.subTest(entry_point=entry_point), captured_stdout(), scripted_spins([]) as wheel, \
                    unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [1]):
                with self.assertRaises(ValueError) as raised:
                    call()
                self.assertEqual(str(raised.exception), refusal.format(entry_point))
                self.assertEqual(wheel.calls, 0)

    def test_an_integer_result_out_of_range_names_the_entry_point_and_the_amount(self):
        # initial_balance + goal is 2**53 + 1: no balance could be held exactly.
        calls = [
            ("Velmora_Simulator", lambda: Velmora.Velmora_Simulator(1, 2 ** 53 - 1, 2, 50)),
            ("Velmora_Percentage", lambda: Velmora.Velmora_Percentage(1, 2 ** 53 - 1, 2, 50)),
            ("Velmora_Optimal_Base_Unit",
             lambda: Velmora.Velmora_Optimal_Base_Unit("c", "t", "EUR", 2 ** 53 - 1, 2, 50)),
        ]
        for entry_point, call in calls:
            with self.subTest(entry_point=entry_point), captured_stdout(), scripted_spins([]), \
                    unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [1]):
                with self.assertRaises(OverflowError) as raised:
                    call()
                self.assertEqual(str(raised.exception),
                                 f"{entry_point}(): the integer result 9007199254740993 is out of range: "
                                 "integer amounts must lie strictly between -2**53 and 2**53")

    def test_ctrl_c_stops_games_whose_spins_run_no_python_code(self):
        # functools.partial of a C function: no bytecode runs between spins,
        # and a game this long would otherwise hold the process.
        done = run_python(textwrap.dedent("""
            import functools, os, random, signal, threading
            import Percentages, Velmora
            Percentages.spin_wheel = functools.partial(random.getrandbits, 5)
            try:
                # Started here, so that a busy machine's late start of the
                # games cannot let the signal in before the handler.
                threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
                Velmora.Velmora_Percentage(0.01, 1e9, 1e8, 1e8)
            except KeyboardInterrupt:
                print("interrupted")
        """), timeout=300)
        self.assertEqual(done.stdout.splitlines()[-1:], ["interrupted"], done.stderr)

    def test_host_errors_reach_the_caller_unchanged(self):
        failure = RuntimeError("wheel jammed")

        def jammed():
            raise failure

        with unittest.mock.patch.object(Percentages, "spin_wheel", jammed):
            with self.assertRaises(RuntimeError) as raised:
                Velmora.Velmora_Simulator(1, 100, 20, 50)
        self.assertIs(raised.exception, failure)

    def test_a_bad_draw_is_a_clear_error(self):
        draws = [[1, 4, 5], [4, 4, 5], [4, 5], "abc", [4, 5, 40], None]
        for draw in draws:
            with self.subTest(draw=draw), scripted_spins([36]), \
                    unittest.mock.patch.object(random, "sample", lambda population, k: draw):
                with self.assertRaises((ValueError, TypeError)):
                    Velmora.Velmora_Simulator(1, 100, 20, 50)

    def test_operations_are_looked_up_at_each_use(self):
        with scripted_spins([2]) as first:
            Velmora.Velmora_Simulator(1, 100, 20, 50)
        with scripted_spins([2]) as second:
            Velmora.Velmora_Simulator(1, 100, 20, 50)
        self.assertEqual((first.calls, second.calls), (1, 1))
        calls = []
        with scripted_spins([36, 2]), unittest.mock.patch.object(
                random, "sample", lambda population, k: calls.append(k) or population[:k]):
            Velmora.Velmora_Simulator(1, 100, 20, 50)
        self.assertEqual(calls, [3])


class AgainstThePlainRendering(unittest.TestCase):
    """Same seed: same outcomes, and the shared generator left in the same state."""

    SETTINGS = [(1, 100, 20, 50), (0.1, 50, 10, 20), (0.05, 10.5, 3, 7.25), (2, 1000, 500, 300),
                (0.25, 100, 30.5, 60), (1, 100.0, 20, 50), (0.33, 70, 25, 40), (5, 100, 20, 50),
                (0.07, 20, 2.5, 19.99), (1.115, 100, 50, 100)]

    def test_games_match_call_for_call(self):
        outcomes = set()
        for seed, settings in enumerate(self.SETTINGS):
            with self.subTest(settings=settings):
                module, reference = seeded_runs(
                    seed, *(lambda simulator=simulator: [simulator(*settings) for _ in range(200)]
                            for simulator in (Velmora.Velmora_Simulator, velmora_reference.Velmora_Simulator)))
                self.assertEqual(module[0], reference[0])
                self.assertEqual(module[1], reference[1])
                outcomes.update(module[0])
        self.assertEqual(outcomes, {"yes", "no"})


if __name__ == "__main__":
    unittest.main()
