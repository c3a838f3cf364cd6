"""Odd arguments, and host results of the wrong type: Python's own outcome or a clear error.

Each case is played twice on the same host: by the module and by the plain
Python rendering of the same rules. Their outcomes (the result, or the type
of the error) must agree, and so must every host call of a live play, and
what an insertion printed and left in its folder. Where the module refuses
what the rendering would take or loop on for ever with, the case names the
refusal it expects; where the rendering would leave a half-written file,
the module's file must be left whole.

The cases run in child interpreters, one child per entry point and one for
the installer, so that a crash or a hang fails the case and not the suite:
a case that runs too long is stopped, and the child names the case it was
in either way.
"""

import fractions
import json
import math
import os
import subprocess
import unittest

from support import MODULE_DIR, PYTHON, STAND_INS, Count, Money, load_installer

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, os.pardir, "reference")
CASE_SECONDS = 120

NAN, INF = math.nan, math.inf


class Thing:
    def __repr__(self):
        return type(self).__name__ + "()"


class Unsure(Thing):
    """A truth value that cannot be decided."""

    def __bool__(self):
        raise LookupError("no truth value")


# Refusals: the error type, and a pattern of its message.
NOT_A_NUMBER = ("TypeError", "must be int or float")
BEYOND_EXACT = ("OverflowError", "strictly between -2\\*\\*53 and 2\\*\\*53")
NEVER_ENDS = ("ValueError", "never end")
NO_CHIP = ("ValueError", "a chip must be worth more than 0")

GAME = (1, 100, 20, 50)
PARAMETERS = ("base_unit", "initial_balance", "goal", "max_loss")

# Amounts put in place of one parameter of GAME, with the refusal the module
# gives where the rendering would go on (None: the rendering's outcome).
ODD_AMOUNTS = [
    (None, None), ("20", None), (1j, None), ([20], None),
    (NAN, None), (INF, None), (-INF, None), (1e308, None), (-1e308, None),
    (-1, None), (-0.5, None), (0, None), (0.0, None), (-0.0, None),
    (True, None), (False, None), (Money(2.5), None), (Count(30), None),
    (2 ** 53, BEYOND_EXACT), (-2 ** 53, BEYOND_EXACT), (10 ** 400, BEYOND_EXACT),
    (fractions.Fraction(1, 2), NOT_A_NUMBER),
]


def simulator_cases():
    cases = []
    for position, parameter in enumerate(PARAMETERS):
        for value, refused in ODD_AMOUNTS:
            args = list(GAME)
            args[position] = value
            if parameter == "base_unit" and value in (0, -0.0, False):
                refused = NEVER_ENDS  # an opening bet of 0 moves no balance
            cases.append((f"{parameter}={value!r}", {"args": args}, refused))
    cases += [
        ("goal and max_loss infinite", {"args": [1, 100, INF, INF]}, NEVER_ENDS),
        ("infinite goal, a finite floor", {"args": [1, 100, INF, 50]}, None),
    ]
    # What spin_wheel gives, in place of a pocket.
    for pocket in ["3", None, 3.0, 37, -1, 2 ** 70, NAN, True, Money(2.0)]:
        cases.append((f"spin_wheel() -> {pocket!r}", {"args": list(GAME), "spins": pocket}, None))
    return cases


def estimate_cases():
    # Only settings whose games end before a spin: 10000 games each, twice.
    cases = []
    for args, refused in [
        ([1, 100, 0, 50], None), ([1, NAN, 20, 50], None), ([1, 100, -INF, 50], None), ([INF, 100, 20, 50], None),
        ([1, 100, 20, -1], None), ([None, 100, 20, 50], None), ([1, "100", 20, 50], None),
        ([0, 100, 20, 50], NEVER_ENDS), ([1, 100, INF, INF], NEVER_ENDS), ([1, 2 ** 60, 20, 50], BEYOND_EXACT),
    ]:
        cases.append((f"Velmora_Percentage{tuple(args)!r}", {"args": args}, refused))
    return cases


def search_cases():
    table = ["Stake", "Lightning Roulette", "USD"]
    cases = []
    # Candidates and settings that play no game: none is affordable, or each
    # one's opening bet is above the loss limit.
    for name, base_units, refused in [
        ("[500, 2]", [500, 2], None), ("[True, 2]", [True, 2], None), ("[nan, 2]", [NAN, 2], None),
        ("[inf]", [INF], None), ("[2**60]", [2 ** 60], None), ("[]", [], None), ("None", None, None),
        ("5", 5, None), ("'12'", "12", None), ("['1', 2]", ["1", 2], None), ("[None]", [None], None),
        ("a generator", lambda: (unit for unit in [5, 6]), None),
        ("a mapping", {500: "a", 2: "b"}, None), ("a mapping with 0", {0: "a", 500: "b"}, NEVER_ENDS),
        ("[Fraction(1, 2)]", [fractions.Fraction(1, 2)], NOT_A_NUMBER),
    ]:
        cases.append((f"get_base_units() -> {name}", {"args": table + [100, 1, 1], "base_units": base_units},
                      refused))
    for args, refused in [([None, None, None, 100, 1, 1], None), (table + [NAN, 1, 1], None),
                          (table + [100, NAN, 1], None), (table + [100, -5, -5], None),
                          (table + [2 ** 60, 1, 1], BEYOND_EXACT), (table + [100, "1", 1], NOT_A_NUMBER)]:
        cases.append((f"Velmora_Optimal_Base_Unit{tuple(args)!r}", {"args": args, "base_units": [0.5, 2]},
                      refused))
    return cases


def live_cases():
    def play_with(name, refused=None, results=(17, 25), **settings):
        return (name, {"results": list(results), **settings}, refused)

    cases = []
    for parameter, values in [
        ("casino", [None, 42, "Stake_us "]), ("table", [None, 42]), ("currency", [None]),
        ("base_unit", [None, "1", NAN, INF, -1, 0, Money(0.5), True]),
        ("initial_balance", [None, NAN, INF, -5, 0, 100.005, Money(99.999)]),
        ("goal", [None, NAN, INF, -INF, -5]), ("max_loss", [None, NAN, INF, -5, 0]),
        ("number", [None, Thing()]), ("to_addr", [None, 5]), ("version", [None, [1]]),
        ("liveStats", [None, 0, "", "yes", Unsure()]),
    ]:
        for value in values:
            cases.append(play_with(f"{parameter}={value!r}", arguments={parameter: value}))
    cases += [
        play_with("initial_balance=2**60", BEYOND_EXACT, arguments={"initial_balance": 2 ** 60}),
        play_with("base_unit=Fraction(1, 2)", NOT_A_NUMBER, arguments={"base_unit": fractions.Fraction(1, 2)}),
    ]
    # Results of the wrong type from the host.
    for limits in [None, 5, [], ["5"], [NAN], [INF], [None]]:
        cases.append(play_with(f"max_bets() -> {limits!r}", max_bets=limits))
    for chips in [None, [(1, 1)], 5, {1: 2.5}, {1: "2"}, {1: None}, {1: -1}, {1: True}, {True: 1}, {1: 1, 2: 1}]:
        cases.append(play_with(f"find_best_combination() -> {chips!r}", combination=chips))
    # A chip value that is no number, or 0, is refused before the first click of the placement.
    for chips, refused in [({"1": 1}, NOT_A_NUMBER), ({None: 1}, NOT_A_NUMBER), ({(1,): 1}, NOT_A_NUMBER),
                           ({1: 1, "2": 1}, NOT_A_NUMBER), ({0: 1}, NO_CHIP), ({0.0: 2}, NO_CHIP),
                           ({False: 1}, NO_CHIP)]:
        cases.append(play_with(f"find_best_combination() -> {chips!r}", refused, combination=chips))
    # The rendering would click for ever.
    cases.append(play_with("find_best_combination() -> {1: 10**20}", ("OverflowError", "cannot fit"),
                           combination={1: 10 ** 20}))
    for pocket in [37, -1, "17", None, 17.0, NAN, 2 ** 70]:
        cases.append(play_with(f"result_check() -> {pocket!r} at the opening", results=[pocket, 25]))
        cases.append(play_with(f"result_check() -> {pocket!r} on a loss", results=[17, pocket, 25, 17]))
    for section in [None, 5, [], [1, 2], [5, 5, 5], [5, 6, 7, 8], [38, 39, 40], ["1", "2", "3"], "abc"]:
        cases.append(play_with(f"wheel_sections() -> {section!r}", results=[17, 4, 2, 17, 25], sections=section))
    # A table that never opens betting is waited on for ever, by the rendering too: only truthy odd answers.
    for answer in ["yes", [0], 5, Unsure()]:
        cases.append(play_with(f"can_I_bet() -> {answer!r}", can_I_bet=answer))
    for answer in [None, 0, "", "yes", Unsure()]:
        cases.append(play_with(f"bet_time_closed() -> {answer!r}", bet_time_closed=answer))
    for screen in [None, (1920,), (1920, 1080, 1), ("a", "b"), (0, 0), (NAN, INF)]:
        cases.append(play_with(f"pyautogui.size() -> {screen!r}", size=screen))
    for now in [None, "now", NAN, INF]:
        cases.append(play_with(f"time.time() -> {now!r}", clock=now))
    return cases


ANCHOR = '<option value="Marvessa">Marvessa</option> '
INDEX_HTML = f"<select>\n  {ANCHOR}\n  <option>Other</option>\n</select>\n".encode()
OPERATIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
LEFT_WHOLE = "left whole"  # the rendering would leave the file half written


def installer_cases():
    cases = []
    for operation in OPERATIONS:
        for name, setting, expected in [
            ("empty path", {"raw_path": ""}, None),
            ("NUL in the path", {"path": "index\0.html"}, None),
            ("a path too long", {"path": "x" * 5000}, None),
            ("a lone surrogate in the path", {"path": "index\udcff.html"}, None),
            ("a directory", {"path": "."}, None),
            ("the path with a slash after it", {"path": "index.html/"}, None),
            ("a path-like path", {"path_as": "path-like"}, None),
            ("a bytes path", {"path_as": "bytes"}, None),
            ("None for the path", {"raw_path": None}, None),
            ("bytes for the code", {"code": b"\nX\n"}, LEFT_WHOLE),
            ("None for the code", {"code": None}, LEFT_WHOLE),
            ("an int for the anchor", {"anchor": 3}, None),
            ("bytes for the anchor", {"anchor": ANCHOR.encode()}, None),
            ("empty code", {"code": ""}, None),
            ("NUL in the code", {"code": "\n\0\n"}, None),
            ("ten megabytes of code", {"code": "\n" + "x" * 10_000_000 + "\n"}, None),
            ("empty anchor", {"anchor": ""}, None),
            ("a line feed for anchor", {"anchor": "\n"}, None),
            ("NUL in the anchor", {"anchor": "\0"}, None),
            ("an empty file", {"content": b""}, None),
            ("a file of NUL bytes", {"content": b"\0" * 100 + ANCHOR.encode() + b"\n"}, None),
            ("no line end at all", {"content": ANCHOR.encode()}, None),
            ("a lone surrogate in the code", {"code": "\nX\udcff\n"}, LEFT_WHOLE),
            ("a file size limit below the new file", {"limit": len(INDEX_HTML) + 8, "code": "\n" + "x" * 5000},
             LEFT_WHOLE),
        ]:
            cases.append((f"{operation}: {name}", dict(setting, operation=operation), expected))
    return cases


GROUPS = {"Velmora_Simulator": simulator_cases, "Velmora_Percentage": estimate_cases,
          "Velmora_Optimal_Base_Unit": search_cases, "Velmora_Strategy": live_cases,
          "installer": installer_cases}


# --- In the child: playing one case on the module and on the rendering -------------

def outcome(call):
    try:
        return ["returned", repr(call())]
    except Exception as error:  # the module and the rendering must fail alike
        return ["raised", type(error).__name__, str(error)]


def simulated(implementation, entry, setting):
    import contextlib
    import io
    import random
    import unittest.mock
    import Corvanto
    import Percentages

    with contextlib.ExitStack() as stack:
        stack.enter_context(contextlib.redirect_stdout(io.StringIO()))
        if "spins" in setting:
            stack.enter_context(unittest.mock.patch.object(Percentages, "spin_wheel", lambda: setting["spins"]))
        if "base_units" in setting:
            units = setting["base_units"]
            fresh = units if callable(units) else lambda: units  # a generator is made anew for each run
            stack.enter_context(unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: fresh()))
        random.seed(7)
        return {"outcome": outcome(lambda: getattr(implementation, entry)(*setting["args"]))}


def live(implementation, setting):
    import contextlib
    import time
    import unittest.mock
    import Corvanto
    import pyautogui
    from live_table import ScriptedTable, arguments, live_host

    table_settings = {}
    for name in ("can_I_bet", "bet_time_closed"):
        if name in setting:
            table_settings[name] = setting[name]
    if "combination" in setting:
        table_settings["combination"] = lambda stake: setting["combination"]
    if "sections" in setting:
        table_settings["sections"] = lambda pocket: setting["sections"]
    table = ScriptedTable(setting["results"], **table_settings)
    if "max_bets" in setting:  # the table makes a list of its limits; give the odd value itself
        table.max_bets = lambda *args: (table._call("max_bets", args), setting["max_bets"])[1]
    with contextlib.ExitStack() as stack:
        stack.enter_context(live_host(table))
        if "size" in setting:
            stack.enter_context(unittest.mock.patch.object(pyautogui, "size", lambda: setting["size"]))
        if "clock" in setting:
            stack.enter_context(unittest.mock.patch.object(time, "time", lambda: setting["clock"]))
        args = arguments(**setting.get("arguments", {}))
        result = outcome(lambda: implementation.Velmora_Strategy(*args))
    return {"outcome": result, "log": repr(table.log)}


def insertion(add_code, setting):
    """One insertion in a fresh folder: what it printed, and the folder afterwards."""
    import contextlib
    import io
    import resource
    import signal
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        index_html = os.path.join(folder, "index.html")
        with open(index_html, "wb") as file:
            file.write(setting.get("content", INDEX_HTML))
        path = setting.get("raw_path", os.path.join(folder, setting.get("path", "index.html")))
        if setting.get("path_as") == "path-like":
            from installer_fixtures import PathLike

            path = PathLike(path)
        elif setting.get("path_as") == "bytes":
            path = os.fsencode(path)
        out = io.StringIO()
        limit = setting.get("limit")
        if limit:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        try:
            with contextlib.redirect_stdout(out):
                result = outcome(lambda: add_code(path, setting.get("code", "\nX\n"), setting.get("anchor", ANCHOR)))
        finally:
            if limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        with open(index_html, "rb") as file:
            content = file.read()
        return {"outcome": result, "printed": out.getvalue().replace(folder, "<folder>"),
                "content": content.decode("latin-1"), "folder": sorted(os.listdir(folder))}


def play_case(entry, setting, refused):
    import velmora_reference
    import live_reference
    import Velmora

    if entry == "installer":
        from installer_reference import reference_add_code

        placement = OPERATIONS.index(setting["operation"]) + 1
        module = insertion(getattr(load_installer(), setting["operation"]), setting)
        reference = insertion(lambda *args: reference_add_code(placement, *args), setting)
        return {"module": module, "reference": reference}

    def run(implementation):
        if entry == "Velmora_Strategy":
            return live(implementation, setting)
        return simulated(implementation, entry, setting)

    module = run(Velmora)
    # The rendering of a refused case may never end; it is not played.
    reference = None if refused else run(live_reference if entry == "Velmora_Strategy" else velmora_reference)
    return {"module": module, "reference": reference}


def run_group(entry):
    """Plays every case of the group, one JSON line each; a case that hangs ends the child."""
    import faulthandler

    faulthandler.enable()
    for name, setting, refused in GROUPS[entry]():
        print(json.dumps({"case": name}), flush=True)
        faulthandler.dump_traceback_later(CASE_SECONDS, exit=True)
        played = play_case(entry, setting, refused)
        faulthandler.cancel_dump_traceback_later()
        print(json.dumps(played), flush=True)


# --- In the test process ------------------------------------------------------------

class OddInput(unittest.TestCase):
    def run_group(self, entry):
        cases = GROUPS[entry]()
        code = f"import test_odd_input\ntest_odd_input.run_group({entry!r})\n"
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join((MODULE_DIR, STAND_INS, HERE, REFERENCE)))
        child = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, env=environment,
                               timeout=CASE_SECONDS * len(cases))
        lines = [json.loads(line) for line in child.stdout.splitlines()]
        started = [line["case"] for line in lines if "case" in line]
        played = [line for line in lines if "case" not in line]
        if child.returncode != 0 or len(played) != len(cases):
            self.fail(f"the child stopped with status {child.returncode} in the case {started[-1]!r}:\n"
                      f"{child.stderr[-3000:]}")
        self.assertEqual(started, [name for name, _, _ in cases])
        for (name, _, refused), result in zip(cases, played):
            with self.subTest(case=name):
                self.check(result, refused)
        return played

    def check(self, result, refused):
        module = result["module"]
        if refused == LEFT_WHOLE:
            reference = result["reference"]
            if reference["printed"].startswith("An error occurred: [Errno "):
                # The same error of the system, naming the page it was met on.
                self.assertTrue(module["printed"].startswith(reference["printed"].rstrip("\n")), module["printed"])
                self.assertRegex(module["printed"], "^An error occurred: .+: '<folder>/index.html'\n$")
            else:
                self.assertEqual(module["printed"], reference["printed"])
                self.assertRegex(module["printed"], "^An error occurred: .+\n$")
            self.assertEqual((module["content"], module["folder"]), (INDEX_HTML.decode("latin-1"), ["index.html"]))
            self.assertNotEqual(reference["content"], module["content"])  # as the rendering would not
            return
        if refused:
            error, text = refused
            self.assertEqual(module["outcome"][:2], ["raised", error], module["outcome"])
            self.assertRegex(module["outcome"][2], text)
            return
        reference = result["reference"]
        ours, theirs = module["outcome"], reference["outcome"]
        # The same result, or an error of the same type; the wording may differ.
        self.assertEqual(ours[:2], theirs[:2], (ours, theirs))
        for kept in ("log", "printed", "content", "folder"):
            self.assertEqual(module.get(kept), reference.get(kept), kept)

    def test_simulator(self):
        self.run_group("Velmora_Simulator")

    def test_success_estimate(self):
        self.run_group("Velmora_Percentage")

    def test_base_unit_search(self):
        self.run_group("Velmora_Optimal_Base_Unit")

    def test_installer(self):
        self.run_group("installer")

    def test_live_play(self):
        played = self.run_group("Velmora_Strategy")
        # The table reaches plays that end normally and plays that end with an error.
        kinds = {result["module"]["outcome"][0] for result in played}
        self.assertEqual(kinds, {"returned", "raised"})


if __name__ == "__main__":
    unittest.main()
