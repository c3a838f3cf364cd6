"""docs/host-contract.md, what a host provides, kept in step with the stand-in
host and with the calls the modules make: the page names every operation
that the stand-ins offer, with their parameters; every host call of a live
play and of the estimates is an operation of the page, given as many
arguments as the page lists; every name that the strategy looks up or calls
on the runtime's modules and built-ins, recorded by a host whose modules
record each use, is on the page with its arguments, and so is every name
that the installer looks up on the runtime's modules while it edits a page;
and every name that the modules' sources look up is on the page, so that a
call added later cannot be missing from it.
"""

import builtins
import glob
import inspect
import os
import re
import tempfile
import textwrap
import types
import unittest.mock

import Corvanto
import Live_Graph
import Percentages
import pyautogui
import Velmora
from support import captured_stdout, run_python
from virtual_clock import VirtualClock

SOURCE_DIR = os.environ["VELMORA_SOURCE_DIR"]
PAGE = os.path.join(SOURCE_DIR, "docs", "host-contract.md")
MODULES = {"Corvanto": Corvanto, "Percentages": Percentages, "Live_Graph": Live_Graph, "pyautogui": pyautogui}
HEADING = re.compile(r"^## (\w+)$")
ROW = re.compile(r"^\| `((?:chart\.)?\w+)\(([^)]*)\)` \|")


def documented():
    """{(module, operation): [parameter, ...]} of the page's tables, "*"
    before the keyword-only parameters as a signature shows them."""
    operations, module = {}, None
    with open(PAGE, encoding="utf-8") as file:
        for line in file:
            heading, row = HEADING.match(line), ROW.match(line)
            if heading:
                module = heading.group(1)
            elif row and module in MODULES:
                operations[module, row.group(1)] = [name.strip() for name in row.group(2).split(",") if name.strip()]
    return operations


def page_text():
    with open(PAGE, encoding="utf-8") as file:
        return file.read()


def section(heading):
    """The page's text under a heading, up to the next heading of that level or above."""
    text = page_text()
    start = text.index(heading + "\n")
    level = heading.split(" ")[0]
    following = [text.find("\n" + "#" * size + " ", start + 1) for size in range(1, len(level) + 1)]
    ends = [end for end in following if end >= 0]
    return text[start:min(ends) if ends else len(text)]


FACILITY_ROW = re.compile(r"^\| `([\w.()]+?)\(([^)]*)\)` \|", re.MULTILINE)


def documented_facilities():
    """{path: [parameter, ...]} of the table of the runtime's own modules: the
    path is the row's name without its argument list, as `tkinter.Tk().withdraw`."""
    return {path: [name.strip() for name in parameters.split(",") if name.strip()]
            for path, parameters in FACILITY_ROW.findall(section("## The runtime's own modules"))}


def names_on_page(text=None):
    """Every identifier and dotted name inside backticks on the page."""
    spans = re.findall(r"`([^`]+)`", page_text() if text is None else text)
    return {token for span in spans for token in re.findall(r"[\w.]+", span)} | \
           {part for span in spans for part in re.findall(r"\w+", span)}


def looked_up_names(folder):
    """The text of every name that the sources under folder look up: each
    member of the Names table of the folder that the code uses."""
    texts, used = {}, set()
    for path in glob.glob(os.path.join(SOURCE_DIR, folder, "**", "*.[ch]pp"), recursive=True):
        with open(path, encoding="utf-8") as file:
            code = file.read()
        if re.search(r"^struct Names \{", code, re.MULTILINE):
            table = code[code.index("struct Names {"):]
            table = table[:table.index("\n};")]
            texts.update(re.findall(r"Name (\w+)\{\"([^\"]+)\"\};", table))
        used.update(re.findall(r"(?:names\(\)\.|Names::)(\w+)\b", code))
    return {texts[member] for member in used if member in texts}


class Recorder:
    """A host object that records each name looked up on it and each call,
    by its path from the bound module ("tkinter.Tk().withdraw"), and hands
    the module the real object's answers. Plain values (numbers, texts,
    sequences) are handed over as they are, anything else recorded in turn."""

    PLAIN = (int, float, str, bytes, tuple, list, dict, set, type(None))

    def __init__(self, real, path, record):
        object.__setattr__(self, "_real", real)
        object.__setattr__(self, "_path", path)
        object.__setattr__(self, "_record", record)

    @staticmethod
    def wrap(value, path, record):
        return value if isinstance(value, Recorder.PLAIN) else Recorder(value, path, record)

    @staticmethod
    def real(value):
        return object.__getattribute__(value, "_real") if isinstance(value, Recorder) else value

    def __getattr__(self, name):
        path = f"{self._path}.{name}"
        self._record(("lookup", path))
        return Recorder.wrap(getattr(self._real, name), path, self._record)

    def __call__(self, *args, **kwargs):
        self._record(("call", self._path, len(args), tuple(sorted(kwargs))))
        result = self._real(*map(Recorder.real, args), **{name: Recorder.real(value) for name, value in kwargs.items()})
        return Recorder.wrap(result, self._path + "()", self._record)


class Ended(BaseException):
    """os._exit(), in a test that must go on."""


def fake_tkinter():
    """A tkinter without a display: a root that does nothing, a box that is dismissed at once."""
    class Tk:
        def withdraw(self): pass
        def attributes(self, *args): pass
        def destroy(self): pass
    return types.SimpleNamespace(Tk=Tk, messagebox=types.SimpleNamespace(showerror=lambda *args, **kwargs: None))


def fake_os():
    def _exit(status):
        raise Ended(status)
    return types.SimpleNamespace(environ=os.environ, _exit=_exit)


# Records what the installer looks up on the runtime's modules: each is
# replaced in sys.modules, before the installer is imported, by a module that
# records every name asked of it. The installer's load edits a page through a
# copy; a page with a second link is rewritten in place, under its journal.
RECORD_INSTALLER = textwrap.dedent("""
    import importlib, os, shutil, sys, types
    folder, sample = sys.argv[1:3]
    looked_up = set()
    class Recording(types.ModuleType):
        def __init__(self, real, name):
            super().__init__(real.__name__)
            object.__setattr__(self, "_real", (real, name))
        def __getattribute__(self, attribute):
            real, name = object.__getattribute__(self, "_real")
            if attribute in ("__name__", "__spec__", "__class__", "__dict__"):
                return getattr(real, attribute)
            looked_up.add((name, attribute))
            return getattr(real, attribute)
    for name in ("os", "os.path", "io", "stat", "errno", "fcntl"):
        sys.modules[name] = Recording(importlib.import_module(name), name)
    shutil.copy(sample, os.path.join(folder, "index.html"))
    sys._MEIPASS = folder
    import Add_strategy_Velmora
    linked = os.path.join(folder, "linked.html")
    shutil.copy(sample, linked)
    os.link(linked, os.path.join(folder, "second-link.html"))
    Add_strategy_Velmora.add_code_after_line(linked, Add_strategy_Velmora.code1,
                                             '<option value="Marvessa">Marvessa</option> ')
    Add_strategy_Velmora.add_code_after_line(os.path.join(folder, "missing.html"), "x", "y")
    print(sorted(looked_up))
""")


def stand_in(module, operation):
    """The stand-in's function of an operation: a table operation is the
    virtual table's method, a chart operation the stand-in chart's."""
    if operation.startswith("chart."):
        return getattr(Live_Graph.LiveGraph, operation[len("chart."):])
    if operation == "LiveGraph":
        return Live_Graph.LiveGraph.__init__
    if module == "Corvanto" and operation in Corvanto.OPERATIONS:
        return getattr(Corvanto.VirtualTable, operation)
    return getattr(MODULES[module], operation)


def parameters(function):
    shown = []
    for parameter in inspect.signature(function).parameters.values():
        if parameter.name == "self":
            continue
        if parameter.kind is inspect.Parameter.KEYWORD_ONLY and "*" not in shown:
            shown.append("*")
        shown.append(parameter.name)
    return shown


class RecordedChart:
    """The chart that the module gets: each operation it calls is recorded, then made on the stand-in chart."""

    def __init__(self, chart, record):
        self._chart, self._record = chart, record

    def __getattr__(self, name):
        return self._record("Live_Graph", "chart." + name, getattr(self._chart, name))


class HostContract(unittest.TestCase):
    def test_the_page_names_every_operation_of_the_stand_ins_with_their_parameters(self):
        operations = documented()
        self.assertEqual({operation for module, operation in operations if module == "Corvanto"},
                         set(Corvanto.OPERATIONS) | {"get_base_units"})
        for (module, operation), names in operations.items():
            with self.subTest(operation=f"{module}.{operation}"):
                self.assertEqual(names, parameters(stand_in(module, operation)))

    def test_every_host_call_of_a_play_and_the_estimates_is_on_the_page_with_its_arguments(self):
        operations = documented()
        calls = []

        def record(module, operation, function):
            def recorded(*args, **kwargs):
                calls.append((module, operation, len(args), sorted(kwargs)))
                result = function(*args, **kwargs)
                return RecordedChart(result, record) if operation == "LiveGraph" else result
            return recorded

        with tempfile.TemporaryDirectory() as folder, unittest.mock.patch.dict(os.environ,
                                                                               {"VELMORA_FROM_ADDR": "s@example.com"}):
            clock = VirtualClock()
            table = Corvanto.VirtualTable(seed=0, clock=clock, session_dir=folder, light_polls=2)
            with Corvanto.use(table), clock.installed(), unittest.mock.patch.multiple(Corvanto, **{
                    operation: record("Corvanto", operation, getattr(Corvanto, operation))
                    for module, operation in operations if module == "Corvanto"}), \
                    unittest.mock.patch.object(Live_Graph, "LiveGraph", record("Live_Graph", "LiveGraph",
                                                                              Live_Graph.LiveGraph)), \
                    unittest.mock.patch.object(Percentages, "spin_wheel", record("Percentages", "spin_wheel",
                                                                                Percentages.spin_wheel)), \
                    unittest.mock.patch.object(pyautogui, "size", record("pyautogui", "size", pyautogui.size)):
                Velmora.Velmora_Strategy("Stake", "Lightning Roulette", "USD", 1, 200, 30, 150, None,
                                         "player@example.com", "v", True)
                Velmora.Velmora_Simulator(1, 100, 20, 50)
                # Only the smallest base unit is within this loss limit, and its games are short.
                Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 20, 0.15)

        made = {(module, operation) for module, operation, _, _ in calls}
        self.assertEqual(sorted(made - set(operations)), [])
        # One play need not make every kind of placement; but each module is called.
        self.assertEqual({module for module, _ in made}, set(MODULES))
        for module, operation, positional, keywords in sorted(set((module, operation, positional, tuple(keywords))
                                                                  for module, operation, positional, keywords
                                                                  in calls)):
            with self.subTest(operation=f"{module}.{operation}"):
                names = operations[module, operation]
                given = names[:names.index("*")] if "*" in names else names
                self.assertEqual((positional, list(keywords)),
                                 (len(given), names[len(given) + 1:]))

    def test_every_use_of_the_runtimes_modules_and_built_ins_is_on_the_page_with_its_arguments(self):
        facilities = documented_facilities()
        uses = []
        recorded = {name: Recorder(real, name, uses.append) for name, real in
                    (("time", Velmora.time), ("datetime", Velmora.datetime), ("os", Velmora.os),
                     ("random", Velmora.random), ("tkinter", Velmora.tkinter))}
        with tempfile.TemporaryDirectory() as folder, unittest.mock.patch.multiple(Velmora, **recorded):
            clock = VirtualClock()
            table = Corvanto.VirtualTable(seed=0, clock=clock, session_dir=folder, light_polls=2)
            # The built-ins are replaced only around calls in which no code of the stand-ins uses them.
            with Corvanto.use(table), clock.installed(), captured_stdout():
                Velmora.Velmora_Strategy("Stake", "Lightning Roulette", "USD", 1, 200, 30, 150, None,
                                         "player@example.com", "v", True)
                with unittest.mock.patch.object(builtins, "print", Recorder(print, "builtins.print", uses.append)):
                    Velmora.Velmora_Percentage(1, 100, 20, 50)
                with unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: []), \
                        unittest.mock.patch.object(builtins, "max", Recorder(max, "builtins.max", uses.append)), \
                        self.assertRaises(ValueError):
                    Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 100, 20, 50)
                # The table the strategy refuses, with a tkinter and an os._exit that a test survives.
                with unittest.mock.patch.multiple(Velmora, tkinter=Recorder(fake_tkinter(), "tkinter", uses.append),
                                                  os=Recorder(fake_os(), "os", uses.append)), \
                        self.assertRaises(Ended):
                    Velmora.Velmora_Strategy("Stake", "Instant Roulette", "USD", 1, 100, 20, 50, None, "a@b.c",
                                             "v", False)

        calls = {(path, positional, keywords) for kind, path, *rest in uses if kind == "call"
                 for positional, keywords in [rest]}
        lookups = {path for kind, path, *_ in uses if kind == "lookup"}
        for path, positional, keywords in sorted(calls):
            with self.subTest(call=path):
                self.assertTrue(path in facilities, f"{path}() is called but has no row on the page")
                names = facilities[path]
                given = names[:names.index("*")] if "*" in names else names
                self.assertEqual((positional, list(keywords)), (len(given), names[len(given) + 1:]))
        for path in sorted(lookups):
            with self.subTest(lookup=path):
                self.assertTrue(any(row == path or row.startswith(path + ".") or row.startswith(path + "()")
                                    for row in facilities), f"{path} is looked up but is on no row of the page")
        # And the page lists nothing that is never used; the warning of the
        # draw's trial has tests of its own (test_random_draw.py).
        self.assertEqual(sorted(set(facilities) - {path for path, _, _ in calls}), ["warnings.warn"])

    def test_every_name_the_installer_looks_up_on_the_runtimes_modules_is_in_its_row(self):
        rows = {}
        for row in re.findall(r"^\| (`[^|]*`[^|]*) \| ([^|]*) \|$", section("## The installer's facilities"),
                              re.MULTILINE):
            rows[re.match(r"`([\w.]+)`", row[0]).group(1)] = set(re.findall(r"`(\w+)`", row[1]))
        with tempfile.TemporaryDirectory() as folder:
            done = run_python(f"import sys; sys.argv[1:] = {[folder, os.environ['VELMORA_SAMPLE_INDEX_HTML']]!r}\n"
                              + RECORD_INSTALLER)
        self.assertEqual(done.returncode, 0, done.stderr)
        looked_up = eval(done.stdout.splitlines()[-1])
        self.assertIn(("os", "replace"), looked_up)  # the copy
        self.assertIn(("os", "ftruncate"), looked_up)  # the rewrite in place
        for module, name in looked_up:
            with self.subTest(name=f"{module}.{name}"):
                self.assertTrue(name in rows.get(module, set()), f"{module}.{name} is not in the row of {module}")

    def test_every_name_the_sources_look_up_is_on_the_page(self):
        # The strategy's two outcomes are texts it gives back, not names it looks up.
        for folder, text, given_back in (("velmora", page_text(), {"yes", "no"}),
                                         ("installer", section("## The installer's facilities"), set())):
            on_page = names_on_page(text)
            for name in sorted(looked_up_names(folder) - given_back):
                with self.subTest(module=folder, name=name):
                    self.assertTrue(name in on_page, f"{folder}/ looks up {name!r}, which the page does not name")


if __name__ == "__main__":
    unittest.main()
