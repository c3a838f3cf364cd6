"""Each module's load with the runtime's allocator failing: it loads, or it raises, and nothing else.

A child process makes the runtime's allocator fail and then loads the
module. For every point tried, the child either loads the module or ends
with a Python error (a MemoryError, mostly): never a C++ exception that
ends in std::terminate, never an abort or a signal. Two sweeps:

- every allocation from the k-th on fails (`_testcapi.set_nomemory(k)`), for
  every k up to 100: where the create slot runs and the modules make their
  tables, each failure must fail the import;
- the k-th allocation alone fails (`set_nomemory(k, k + 1)`), for points
  spread up to the end of a whole load: the load's later parts (the
  binding, the draw's trial, the insertion) meet one failure each.

The first sweep stops at 100 because past that point the modules' loads run
the runtime's own Python code (the installer's os.path calls), and with
every allocation failing the runtime's exception handling can loop for
ever; the second sweep does not starve the runtime so. For the same reason
the child runs only the module's own part of an import, the create and exec
slots (`_imp.create_dynamic`, `_imp.exec_dynamic`), once the import system
has found the module and with every module the load binds already
imported.
"""

import concurrent.futures
import tempfile
import textwrap
import unittest

from installer_fixtures import module_folder
from support import MODULE_DIR, STAND_INS, run_python

# What each module's load imports, imported before the allocator fails.
PRELOADED = {
    "Velmora": ["Corvanto", "time", "datetime", "os", "Percentages", "tkinter", "tkinter.messagebox",
                "Live_Graph", "random", "pyautogui", "warnings"],
    "Add_strategy_Velmora": ["errno", "io", "os", "os.path", "stat", "fcntl"],
}

CHILD = textwrap.dedent("""
    import _imp, importlib.util, sys, _testcapi
    sys._MEIPASS = {bundle!r}
    for name in {preloaded!r}:
        __import__(name)
    spec = importlib.util.find_spec({module!r})
    _testcapi.set_nomemory({start}, {stop})
    try:
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
    finally:
        _testcapi.remove_mem_hooks()
    print("loaded")
""")

DENSE = 100
SPREAD = 150
WORKERS = 4


def load_failing(module, start, stop, folder):
    """What the child printed and how it ended, when allocations fail from
    the start-th on, before the stop-th (0: none stops them): ("loaded",
    its output), ("raised", the error), or ("crashed", what it did)."""
    code = CHILD.format(bundle=folder, preloaded=PRELOADED[module], module=module, start=start, stop=stop)
    # The installer registers the strategy in the index.html of its bundle
    # folder: the test's folder, which holds none, so it only reports.
    path = (folder, STAND_INS) if module == "Add_strategy_Velmora" else (MODULE_DIR, STAND_INS)
    done = run_python(code, path=path, cwd=folder)
    if done.returncode == 0 and done.stdout.endswith("loaded\n"):
        return "loaded", done.stdout
    # The error's own line: the last unindented line that names an error
    # (the notes added to it, if any, follow it).
    error_lines = [line for line in done.stderr.splitlines()
                   if not line[:1].isspace() and line.split(":")[0].endswith("Error")]
    if (done.returncode == 1 and "terminate called" not in done.stderr and "Fatal Python error" not in done.stderr
            and error_lines):
        return "raised", error_lines[-1]
    return "crashed", f"status {done.returncode}: {done.stderr}"


class LoadWithoutMemory(unittest.TestCase):

    def setUp(self):
        temporary = tempfile.TemporaryDirectory()
        self.addCleanup(temporary.cleanup)
        self.folder = temporary.name
        module_folder(self.folder)

    def whole_load_end(self, module):
        """A power of two past the load's last allocation: the first at
        which a failing allocation leaves the load as a load without one."""
        kind, clean = load_failing(module, 2**31 - 1, 0, self.folder)
        self.assertEqual(kind, "loaded", clean)
        end = DENSE
        while load_failing(module, end, end + 1, self.folder) != ("loaded", clean):
            end *= 2
            self.assertLess(end, 1 << 24, f"{module}: no end of the load was found")
        return end

    def sweep(self, module, points):
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            return dict(zip(points, pool.map(lambda point: load_failing(module, *point, self.folder), points)))

    def assert_loads_or_raises(self, module):
        starved = self.sweep(module, [(k, 0) for k in range(1, DENSE + 1)])
        end = self.whole_load_end(module)
        step = max(1, (end - 1) // SPREAD)
        single = self.sweep(module, [(k, k + 1) for k in range(1, end, step)])
        crashed = {point: outcome[1] for point, outcome in {**starved, **single}.items() if outcome[0] == "crashed"}
        shown = "\n".join(f"failing from {start} to {stop or 'the end'}: {how[-600:]}"
                          for (start, stop), how in list(crashed.items())[:3])
        self.assertEqual(sorted(crashed), [], f"{module}: loads that neither loaded nor raised\n{shown}")
        # Starved from the first allocations on, the load fails: the sweep
        # reached into it.
        self.assertEqual(starved[(1, 0)][0], "raised")

    def test_strategy_module(self):
        self.assert_loads_or_raises("Velmora")

    def test_installer(self):
        self.assert_loads_or_raises("Add_strategy_Velmora")


if __name__ == "__main__":
    unittest.main()
