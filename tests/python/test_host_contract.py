"""docs/host-contract.md, the host operations a host must provide, kept in
step with the stand-in host and with the calls the module makes: the page
names every operation that the stand-ins offer, with their parameters, and
every host call of a live play and of the estimates is an operation of the
page, given as many arguments as the page lists.
"""

import inspect
import os
import re
import tempfile
import unittest.mock

import Corvanto
import Live_Graph
import Percentages
import pyautogui
import Velmora
from virtual_clock import VirtualClock

PAGE = os.path.join(os.environ["VELMORA_SOURCE_DIR"], "docs", "host-contract.md")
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


if __name__ == "__main__":
    unittest.main()
