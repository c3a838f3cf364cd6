"""Many calls leak nothing: allocated blocks stay level, and the caller's objects keep their counts.

Each entry point and each installer operation is called many times, on its
good paths and its error paths. After a warm-up run, two more runs of the
same calls must not grow the runtime's count of allocated blocks: a leak of
one object per call would grow it by the number of calls. The reference
counts of fresh objects handed to the modules, as arguments or as results of
host operations, must be what they were before the calls.

Block counts come from the runtime's own allocator; where every allocation
goes to malloc instead (the sanitizer run), they are not kept and those
tests are skipped, and the leak checker of that run looks instead.
"""

import contextlib
import gc
import io
import os
import random
import shutil
import sys
import tempfile
import unittest
import unittest.mock
import weakref

import Corvanto
import Live_Graph
import Percentages
import Velmora
import pyautogui
from live_table import RecordingGraph, ScriptedTable, arguments, live_host
from support import Count, Money, load_installer

# Allowed growth of a run: what the runtime's caches may still settle.
TOLERANCE = 10


installer = load_installer()


class Sink:
    def write(self, text):
        pass


class HostError(Exception):
    pass


class Pocket(int):
    pass


class Switch:
    def __bool__(self):
        return True


def fresh_text(text):
    """A new, not interned, str object equal to text."""
    return "".join(list(text))


def fresh_int(value):
    return int(str(value))


def settled_blocks():
    # The runtime's type attribute cache holds on to the names last looked
    # up, which come and go with the calls: empty it first.
    sys._clear_type_cache()
    gc.collect()
    return sys.getallocatedblocks()


def refused(call, *args):
    """Calls and swallows the error the call is expected to end with."""
    try:
        call(*args)
    except (TypeError, ValueError, OverflowError, HostError):
        pass


class LeakTestCase(unittest.TestCase):
    def assert_no_growth(self, run, calls):
        """Two runs of `calls` calls after a warm-up must leave as many allocated blocks as they found."""
        if sys.getallocatedblocks() == 0:
            self.skipTest("the runtime's allocator is not in use (PYTHONMALLOC=malloc): blocks are not counted")
        run(calls)  # first-use caches, interned names
        growth = []
        for _ in range(2):
            before = settled_blocks()
            run(calls)
            growth.append(settled_blocks() - before)
        self.assertLess(max(growth), TOLERANCE, f"blocks grew by {growth} over two runs of {calls} calls")

    def assert_counts_kept(self, objects, run):
        """run() must leave the reference count of every object as it was."""
        before = [sys.getrefcount(item) for item in objects]
        run()
        gc.collect()
        self.assertEqual([sys.getrefcount(item) for item in objects], before)

    def assert_held_by_their_lists_alone(self, *lists):
        """Every item of the lists is referenced by its list and nothing else, like a new object in a list."""
        control = [object()]
        expected = sys.getrefcount(control[0])
        counts = [sys.getrefcount(items[index]) for items in lists for index in range(len(items))]
        self.assertEqual([count for count in counts if count != expected], [])


# --- Simulated play -----------------------------------------------------------------

def games(calls):
    """Velmora_Simulator on seeded spins, with a few refused calls in between."""
    random.seed(1)
    for call in range(calls):
        Velmora.Velmora_Simulator(1, 100, 20, 50)
        if call % 100 == 0:
            refused(Velmora.Velmora_Simulator, "1", 100, 20, 50)
            refused(Velmora.Velmora_Simulator, 0, 100, 20, 50)
            refused(Velmora.Velmora_Simulator, 1, 2 ** 60, 20, 50)


def failing_spins():
    raise HostError("wheel jammed")


def estimates(calls):
    """Both estimators: quick estimates (no game spins), and a few that spin and fail."""
    random.seed(2)
    with contextlib.redirect_stdout(Sink()), \
            unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: [0.5, 1, 500, Money(2.0)]):
        for call in range(calls):
            # Games that end before a spin: goal 0, or an opening bet above the loss limit.
            Velmora.Velmora_Percentage(1, 100, 0, 50)
            Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 0.5, 0.5)
            if call % 10 == 0:
                refused(Velmora.Velmora_Percentage, 1, None, 20, 50)
                with unittest.mock.patch.object(Percentages, "spin_wheel", failing_spins):
                    refused(Velmora.Velmora_Percentage, 1, 100, 20, 50)
                    refused(Velmora.Velmora_Optimal_Base_Unit, "Stake", "Lightning Roulette", "USD", 100, 20, 50)


class SimulatedPlay(LeakTestCase):
    def test_twenty_thousand_games_per_run(self):
        self.assert_no_growth(games, 20000)

    def test_estimates(self):
        self.assert_no_growth(estimates, 100)

    def test_counts_of_arguments_and_host_results(self):
        base_unit, initial_balance, goal, max_loss = Money(1.0), fresh_int(1000), Money(20.0), fresh_int(500)
        spun, drawn, offered = [], [], []

        def spin_wheel():
            spun.append(Pocket(random.randrange(37)))
            return spun[-1]

        def sample(population, k):
            drawn.append(random.Random(len(drawn)).sample(population, k))
            return drawn[-1]

        def get_base_units(*args):
            offered.append([Money(0.5), fresh_int(2000)])
            return offered[-1]

        def run():
            random.seed(3)
            with contextlib.redirect_stdout(Sink()), \
                    unittest.mock.patch.object(Percentages, "spin_wheel", spin_wheel), \
                    unittest.mock.patch.object(random, "sample", sample), \
                    unittest.mock.patch.object(Corvanto, "get_base_units", get_base_units):
                for _ in range(50):
                    Velmora.Velmora_Simulator(base_unit, initial_balance, goal, max_loss)
                Velmora.Velmora_Percentage(base_unit, initial_balance, goal, max_loss)
                refused(Velmora.Velmora_Simulator, base_unit, fresh_text("100"), goal, max_loss)
                chosen = Velmora.Velmora_Optimal_Base_Unit("c", "t", "USD", initial_balance, goal, max_loss)
                self.assertIn(chosen[0], offered[0])

        self.assert_counts_kept([base_unit, initial_balance, goal, max_loss], run)
        self.assertGreater(len(spun), 10000)
        self.assertGreater(len(drawn), 1000)
        self.assert_held_by_their_lists_alone(spun, drawn, offered)
        for units in offered:
            self.assert_held_by_their_lists_alone(units)


# --- Live play ----------------------------------------------------------------------

# (arguments, pockets, failure): an opening and a win; overlaps with straight-up
# bets and doublings; losses up to repeated, doubled bets; host failures.
LIVE_PLAYS = [
    (arguments(liveStats=True), [17, 25], None),
    (arguments(initial_balance=1000, goal=10, max_loss=500, liveStats=True), [17, 4, 2, 0, 13, 30, 8], None),
    (arguments(casino="Stake_us", initial_balance=1000, goal=10, max_loss=800), [0, 19, 2, 34, 13, 30, 10, 5, 0],
     None),
    (arguments(liveStats=True), [17, 4, 2, 0], ("click_on_number", 2)),
    (arguments(), [17, 25], ("send_email", 1)),
    (arguments(base_unit="1"), [], None),
]


def live_plays(calls):
    """The plays in turn, each on a new table, inside one stand-in host that each play leaves empty again."""
    host = ScriptedTable([])
    log = host.log  # where the clock and the chart log too
    with live_host(host) as clock:
        for call in range(calls):
            args, pockets, failure = LIVE_PLAYS[call % len(LIVE_PLAYS)]
            fail = {failure[0]: (failure[1], HostError(failure[0]))} if failure else None
            table = ScriptedTable(list(pockets), light=call % 2, fail=fail)
            table.log = log
            with Corvanto.use(table):
                refused(Velmora.Velmora_Strategy, *args)
            log.clear()
            clock.pauses.clear()


class LivePlay(LeakTestCase):
    def test_hundreds_of_scripted_plays(self):
        self.assert_no_growth(live_plays, 300)

    def test_counts_of_arguments_and_host_results(self):
        args = (fresh_text("Stake"), fresh_text("Lightning Roulette"), fresh_text("USD"), Money(1.0),
                fresh_int(1000), fresh_int(10), Money(500.0), object(), fresh_text("player@example.com"), object(),
                Switch())
        pockets = [Pocket(pocket) for pocket in (17, 4, 2, 0, 13, 30, 8)]
        chips = [Money(1.0), Money(2.0), Money(4.0)]
        count, limit = Count(1), Money(100.0)
        charts, screens = [], []

        def combination(stake):
            return {chip: count for chip in chips if chip == stake}

        def screen_size():
            screens.append((fresh_int(1920), fresh_int(1080)))
            return screens[-1]

        def chart(*chart_args):
            made = RecordingGraph(table.log, *chart_args)
            charts.append(weakref.ref(made))
            return made

        def run():
            nonlocal table
            table = ScriptedTable(list(pockets), combination=combination, max_bets=(limit,), light=2)
            with live_host(table), unittest.mock.patch.object(Live_Graph, "LiveGraph", chart), \
                    unittest.mock.patch.object(pyautogui, "size", screen_size):
                Velmora.Velmora_Strategy(*args)
            self.assertEqual(table.calls("save_data")[0][0][7], "Won")
            table.log.clear()
            # What the host made for the play is held by the table's record alone.
            self.assert_held_by_their_lists_alone(*(table.returned[name] for name in (
                "max_bets", "find_best_combination", "format_time", "wheel_sections")))
            # The same on a play that a host operation ends.
            table = ScriptedTable(list(pockets), combination=combination, max_bets=(limit,),
                                  fail={"click_on_number": (2, HostError("no click"))})
            with live_host(table), self.assertRaises(HostError):
                Velmora.Velmora_Strategy(*args)
            table = None

        table = None
        self.assert_counts_kept(list(args) + pockets + chips + [count, limit], run)
        self.assertEqual([ref() for ref in charts], [None])  # the chart object was let go
        self.assert_held_by_their_lists_alone(screens)


# --- The installer ------------------------------------------------------------------

ANCHOR = '<option value="Marvessa">Marvessa</option> '
INDEX_HTML = f"<select>\n  {ANCHOR}\n  <option>Other</option>\n</select>\n"


class Installer(LeakTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="installer-leaks-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.path = os.path.join(self.folder, "index.html")

    def insertions(self, calls, path=None, code="\nX\n", anchor=ANCHOR):
        """Every operation on a fresh copy of the file, and one not found and one missing file in between."""
        path = path or self.path
        operations = (installer.add_code_after_line, installer.add_code_after_two_lines,
                      installer.add_code_after_three_lines)
        with contextlib.redirect_stdout(Sink()):
            for call in range(calls):
                with open(self.path, "w") as file:
                    file.write(INDEX_HTML)
                operations[call % 3](path, code, anchor)
                if call % 10 == 0:
                    installer.add_code_after_line(path, code, "absent")
                    installer.add_code_after_line(os.path.join(self.folder, "missing.html"), code, anchor)
                    installer.add_code_after_line(path, None, anchor)  # reported: write() takes no None
                    installer.add_code_after_two_lines(os.fsencode(path), code, anchor)

    def test_a_thousand_insertions(self):
        self.assert_no_growth(self.insertions, 400)

    def test_counts_of_arguments(self):
        path, code, anchor = fresh_text(self.path), fresh_text("\nX\n"), fresh_text(ANCHOR)
        self.assert_counts_kept([path, code, anchor], lambda: self.insertions(300, path, code, anchor))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            installer.add_code_after_line(path, code, anchor)
        self.assertEqual(out.getvalue(), "")  # these arguments make insertions, not error reports


if __name__ == "__main__":
    unittest.main()
