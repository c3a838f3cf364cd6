"""Host operations and facilities that fail at their first, second or third call.

A play or an estimate is run once as it should go, with every host call,
pause, clock read, chart call and output write in one log. Then it is run
again once for each logged operation and each of its first three calls,
with that call raising. The caller must get the very exception object, and
the log must be the good run's log up to and including the failing call:
nothing after it, and nothing made before it undone or made again.
"""

import contextlib
import random
import sys
import unittest
import unittest.mock

import Corvanto
import Percentages
import Velmora
from live_table import ScriptedTable, arguments, play

FACILITIES = {"sleep", "time", "size", "LiveGraph", "update_graph", "keep_alive", "run"}


class Injected(Exception):
    pass


class FailingLog(list):
    """A log that makes the `nth` logged call of `name` raise `error` once it is logged."""

    def __init__(self, name=None, nth=0, error=None):
        super().__init__()
        self.name, self.nth, self.error, self.seen = name, nth, error, 0

    def append(self, entry):
        super().append(entry)
        if entry[0] == self.name:
            self.seen += 1
            if self.seen == self.nth:
                raise self.error


def failure_points(log):
    """(operation, n, position in the log) for the first three calls of every operation."""
    points, counts = [], {}
    for position, entry in enumerate(log):
        counts[entry[0]] = counts.get(entry[0], 0) + 1
        if counts[entry[0]] <= 3:
            points.append((entry[0], counts[entry[0]], position))
    return points


class FaultTestCase(unittest.TestCase):
    def assert_each_failure_ends_the_call(self, run):
        """run(log) fills the log; returns the operations that were made to fail."""
        good = FailingLog()
        run(good)
        for name, nth, position in failure_points(good):
            with self.subTest(operation=name, call=nth):
                error = Injected(f"{name} #{nth}")
                log = FailingLog(name, nth, error)
                with self.assertRaises(Injected) as raised:
                    run(log)
                self.assertIs(raised.exception, error)
                self.assertEqual(log, good[:position + 1])
        return {entry[0] for entry in good}


class LivePlay(FaultTestCase):
    # (arguments, pockets): an opening, overlaps with straight-up bets and
    # doublings, then a win; and a run of losses up to repeated, doubled bets.
    PLAYS = [
        (arguments(initial_balance=1000, goal=10, max_loss=500, liveStats=True), [17, 4, 2, 0, 13, 30, 8]),
        (arguments(casino="Stake_us", initial_balance=1000, goal=10, max_loss=800, liveStats=True),
         [0, 19, 2, 34, 13, 30, 10, 5, 0]),
    ]

    def test_every_host_operation_and_facility(self):
        failed = set()
        for args, pockets in self.PLAYS:
            def run(log):
                table = ScriptedTable(pockets, light=3)
                table.log = log
                play(Velmora.Velmora_Strategy, table, *args)

            failed |= self.assert_each_failure_ends_the_call(run)
        self.assertEqual(failed, {"Corvanto." + name for name in Corvanto.OPERATIONS} | FACILITIES)


class LoggedOutput:
    def __init__(self, log):
        self.log = log

    def write(self, text):
        self.log.append(("stdout", text))


@contextlib.contextmanager
def logged_simulation(log, base_units=None):
    """spin_wheel, random.sample, get_base_units and standard output, each call logged."""
    def spin_wheel():
        log.append(("spin_wheel",))
        return 36  # never covered by the opening pockets 1, 2, 3

    def sample(population, k):
        log.append(("random.sample", len(population), k))
        return list(population[:k])

    def get_base_units(*args):
        log.append(("get_base_units",) + args)
        return list(base_units)

    with unittest.mock.patch.object(Percentages, "spin_wheel", spin_wheel), \
            unittest.mock.patch.object(random, "sample", sample), \
            unittest.mock.patch.object(Corvanto, "get_base_units", get_base_units), \
            unittest.mock.patch.object(sys, "stdout", LoggedOutput(log)):
        yield


class SimulatedPlay(FaultTestCase):
    # A game loses its first spin and stops there: 97 < 97 + 6.
    SETTINGS = (1, 100, 20, 3)

    def test_one_game(self):
        def run(log):
            with logged_simulation(log):
                Velmora.Velmora_Simulator(1, 100, 20, 100)  # four losses cover 15 pockets

        self.assertEqual(self.assert_each_failure_ends_the_call(run), {"spin_wheel", "random.sample"})

    def test_success_estimate(self):
        def run(log):
            with logged_simulation(log):
                Velmora.Velmora_Percentage(*self.SETTINGS)

        self.assertEqual(self.assert_each_failure_ends_the_call(run), {"stdout", "spin_wheel", "random.sample"})

    def test_base_unit_search(self):
        def run(log):
            with logged_simulation(log, base_units=[1, 2]):
                Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", *self.SETTINGS[1:])

        self.assertEqual(self.assert_each_failure_ends_the_call(run),
                         {"stdout", "get_base_units", "spin_wheel", "random.sample"})


if __name__ == "__main__":
    unittest.main()
