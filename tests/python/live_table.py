"""Fixtures of the live-play tests: a scripted table and one log of everything a play does.

A play runs on the virtual clock with Corvanto answered by a ScriptedTable
and Live_Graph's chart replaced by a recording one. Host calls, pauses,
clock reads, the screen-size query and chart calls all go, in order, into
the table's `log`. Numbers in the log carry their type, so an int that
turns into a float shows.
"""

import contextlib
import os
import unittest.mock

import Corvanto
import Live_Graph
import pyautogui
from virtual_clock import VirtualClock

STRATEGY = ("Velmora_Strategy", "casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
            "number", "to_addr", "version", "liveStats")


def describe(value):
    """The value for the log: numbers with their type, sequences item by item."""
    if isinstance(value, (bool, int, float)):
        return (type(value).__name__, value)
    if isinstance(value, (list, tuple)):
        return [describe(item) for item in value]
    if isinstance(value, dict):
        return {key: describe(item) for key, item in value.items()}
    return value


def answer(script):
    """A constant, or the next answer of a callable or an iterator."""
    if callable(script):
        return script()
    if hasattr(script, "__next__"):
        return next(script)
    return script


class ScriptedTable:
    """Corvanto's table operations answered from a script, each call logged.

    `results` are the pockets result_check returns in turn (the first one is
    read by the opening bet). `can_I_bet` and `bet_time_closed` are
    constants, iterators or callables. `combination(stake)` gives the chip
    mapping; by default one chip of the stake's own value. `fail` maps an
    operation name to (call number, exception): that call raises it.
    """

    def __init__(self, results, *, can_I_bet=True, bet_time_closed=True, combination=None, max_bets=(100,),
                 light=0, sections=None, fail=None):
        self.log = []
        self.results = list(results)
        self.answers = {"can_I_bet": can_I_bet, "bet_time_closed": bet_time_closed}
        self.combination = combination or (lambda stake: {stake: 1})
        self.limits = list(max_bets)
        self.light = light
        self.sections = sections or (lambda pocket: Corvanto.neighbourhood(pocket, 3))
        self.fail = dict(fail or {})
        self.counts = {}
        self.returned = {}  # operation -> the objects it returned, in order

    def _call(self, name, args, kwargs=None):
        entry = ("Corvanto." + name, describe(args)) + ((describe(kwargs),) if kwargs else ())
        self.log.append(entry)
        self.counts[name] = self.counts.get(name, 0) + 1
        if name in self.fail and self.fail[name][0] == self.counts[name]:
            raise self.fail[name][1]

    def _returns(self, name, value):
        self.returned.setdefault(name, []).append(value)
        return value

    def calls(self, name):
        """The logged arguments of each call of one operation."""
        return [entry[1] for entry in self.log if entry[0] == "Corvanto." + name]

    def max_bets(self, casino, table):
        self._call("max_bets", (casino, table))
        return self._returns("max_bets", list(self.limits))

    def is_light(self, casino, table):
        self._call("is_light", (casino, table))
        self.light -= 1
        return self.light >= 0

    def can_I_bet(self, casino, table):
        self._call("can_I_bet", (casino, table))
        return answer(self.answers["can_I_bet"])

    def bet_time_closed(self, casino, table):
        self._call("bet_time_closed", (casino, table))
        return answer(self.answers["bet_time_closed"])

    def result_check(self, casino, table, count):
        self._call("result_check", (casino, table, count))
        if not self.results:
            raise AssertionError("result_check() called more often than scripted")
        return self._returns("result_check", self.results.pop(0))

    def wheel_sections(self, pocket, length):
        self._call("wheel_sections", (pocket, length))
        return self._returns("wheel_sections", self.sections(pocket))

    def find_best_combination(self, casino, table, currency, stake, version):
        self._call("find_best_combination", (casino, table, currency, stake, version))
        return self._returns("find_best_combination", self.combination(stake))

    def format_time(self, seconds):
        self._call("format_time", (seconds,))
        return self._returns("format_time", f"{seconds} s")

    def send_email(self, *args, **kwargs):
        self._call("send_email", args, kwargs)

    def __getattr__(self, name):
        # Every other operation is only logged: clicks, mute, speak_message, saves.
        if name not in Corvanto.OPERATIONS:
            raise AttributeError(name)
        return lambda *args: self._call(name, args)


class RecordingGraph:
    """Live_Graph.LiveGraph that logs its calls, with copies of the series it is given."""

    def __init__(self, log, *args):
        self.log = log
        self.log.append(("LiveGraph", describe(args)))

    def update_graph(self, *args):
        self.log.append(("update_graph", describe(args)))

    def keep_alive(self):
        self.log.append(("keep_alive",))

    def run(self):
        self.log.append(("run",))


@contextlib.contextmanager
def live_host(table, *, from_addr="sender@example.com"):
    """The stand-in host with `table` in use, the virtual clock and the chart logging into table.log."""
    log = table.log
    clock = VirtualClock(on_sleep=lambda seconds: log.append(("sleep", float(seconds))))
    read_clock = clock.time

    def wall_clock():
        log.append(("time",))
        return read_clock()

    def screen_size():
        log.append(("size",))
        return (1920, 1080)

    clock.time = wall_clock
    environment = {"VELMORA_FROM_ADDR": from_addr} if from_addr is not None else {}
    with contextlib.ExitStack() as stack:
        stack.enter_context(clock.installed())
        stack.enter_context(Corvanto.use(table))
        stack.enter_context(unittest.mock.patch.object(Live_Graph, "LiveGraph",
                                                       lambda *args: RecordingGraph(log, *args)))
        stack.enter_context(unittest.mock.patch.object(pyautogui, "size", screen_size))
        stack.enter_context(unittest.mock.patch.dict(os.environ, environment))
        if from_addr is None:
            os.environ.pop("VELMORA_FROM_ADDR", None)
        yield clock


def play(strategy, table, *args, from_addr="sender@example.com", **kwargs):
    """Plays strategy(*args, **kwargs) on the table; returns what it returned, or raises what it raised."""
    with live_host(table, from_addr=from_addr):
        return strategy(*args, **kwargs)


def arguments(casino="Stake", table="Lightning Roulette", currency="USD", base_unit=1, initial_balance=100,
              goal=20, max_loss=50, number=None, to_addr="player@example.com", version="v2", liveStats=False):
    """The eleven arguments of Velmora_Strategy, in order."""
    return (casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats)
